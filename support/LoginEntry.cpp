// The login entry that starts the services marked Autostart.
#include "support/LoginEntry.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/Bytes.h"
#include "common/Utf8.h"
#include "fileio/AtomicFile.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "support/Assigns.h"

namespace srvsupport {
namespace {

const char* const kEntryName = "tendrel-autostart.desktop";

// Whether any record of the permanent table has AutoStart set. A permanent table that
// cannot be read counts as none: the Save that came before has just written it.
bool PermanentTableAutostarts() {
    const auto envarc = ResolveAssigns("envarc:services.ini");
    if (!envarc) return false;
    try {
        const servicetable::TIniFile table(*envarc);
        for (const std::string& name : servicetable::ServiceNames(table)) {
            if (table.ReadBool(name, "AutoStart", false)) return true;
        }
    } catch (const servicetable::IniError&) {
    }
    return false;
}

// Why a desktop entry cannot name the program; none when it can. An entry is UTF-8, and
// its values have escapes for three control characters only.
std::optional<std::string> Unwritable(std::string_view program) {
    while (!program.empty()) {
        const auto decoded = common::DecodeUtf8(program);
        if (!decoded) return "its path is not UTF-8, which a desktop entry must be";
        const char32_t c = decoded->codePoint;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            return "its path holds a control character, which a desktop entry cannot hold";
        }
        program.remove_prefix(decoded->length);
    }
    return std::nullopt;
}

// The program as the Exec key of a desktop entry takes it. The whole is quoted when it
// holds a character that the key gives a meaning to, with `"`, `` ` ``, `$` and `\`
// escaped by a backslash inside the quotes; "%" is doubled, as it starts a field code.
// Then the value's own string escapes apply to the result: every backslash is doubled,
// and a tab, line feed and carriage return become "\t", "\n" and "\r".
std::string ExecArgument(const std::string& program) {
    const bool quote = program.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string quoted = quote ? "\"" : "";
    for (const char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    if (quote) quoted += '"';
    std::string out = common::BackslashEscaped(quoted);
    // GLib, which most desktops start their login entries with, looks the program up by
    // its name before it turns "%%" into "%", and finds none of that name; /usr/bin/env
    // holds no "%", and runs the program once the "%%" of its argument is undone.
    if (program.find('%') != std::string::npos) return "/usr/bin/env " + out;
    return out;
}

}  // namespace

std::string LoginEntryPath() {
    const auto dir = AutostartDirectory();
    return dir ? *dir + kEntryName : std::string();
}

common::Result<std::string> LoginEntryText(const std::string& program) {
    if (const auto why = Unwritable(program)) {
        return common::Error(EILSEQ, "cannot name the program in a login entry: " + *why);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tendrel services\n"
           "Comment=Starts the Tendrel services marked Autostart\n"
           "Exec=" +
           ExecArgument(program) +
           " autostart\n"
           "Icon=tendrel\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
}

common::Result<void> KeepLoginEntryInStep(const std::string& program) {
    const std::string path = LoginEntryPath();
    if (path.empty()) return common::Error(ENOENT, "no configuration directory (HOME is unset)");
    std::error_code error;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, error));
    const bool needed = PermanentTableAutostarts();
    if (needed == present) return {};
    if (!needed) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::Error(errno);
        return {};
    }
    const auto text = LoginEntryText(program);
    if (!text) return text.error();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return common::Error(error.value());
    return fileio::ReplaceFileContents(path, *text);
}

}  // namespace srvsupport
