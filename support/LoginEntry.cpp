// The login entry that starts the services marked Autostart.
#include "support/LoginEntry.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

// The program as the Exec key of a desktop entry takes it: "%" doubled (it starts a field
// code), and the whole quoted when it holds a character that the key gives a meaning to,
// with `"`, `` ` ``, `$` and `\` escaped inside the quotes. Every escaping backslash is
// doubled once more, for the string escapes that the key's value goes through first.
std::string ExecArgument(const std::string& program) {
    const bool quote = program.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += "\\\\";
        if (c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return quote ? out + "\"" : out;
}

}  // namespace

std::string LoginEntryPath() {
    const auto dir = AutostartDirectory();
    return dir ? *dir + kEntryName : std::string();
}

std::string LoginEntryText(const std::string& program) {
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
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return common::Error(error.value());
    return fileio::ReplaceFileContents(path, LoginEntryText(program));
}

}  // namespace srvsupport
