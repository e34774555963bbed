// The login entry that starts the services marked Autostart.
#include "support/LoginEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "common/Utf8.h"
#include "fileio/AtomicFile.h"
#include "fileio/Places.h"
#include "fileio/ReadFile.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "support/Assigns.h"
#include "support/Programs.h"

namespace srvsupport {
namespace {

const char* const kEntryName = "tendrel-autostart.desktop";
const std::string_view kEntryGroup = "[Desktop Entry]";
// A login entry is a few hundred bytes; a larger file there is read no further.
constexpr std::size_t kMaxEntryBytes = 1 << 20;

// Whether any record of the permanent table has AutoStart set. A permanent table that
// cannot be read counts as none: the Save that came before has just written it.
bool PermanentTableAutostarts() {
    const auto envarc = ResolveAssigns("envarc:services.ini");
    if (!envarc) return false;
    try {
        const servicetable::TIniFile table(*envarc);
        for (const std::string& name : servicetable::ServiceNames(table)) {
            if (servicetable::ReadFlag(table, name, servicetable::RecordKey::AutoStart)) {
                return true;
            }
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

// The entry's Exec line (without its line end) for that program.
common::Result<std::string> ExecLine(const std::string& program) {
    if (const auto why = Unwritable(program)) {
        return common::Error(EILSEQ, "cannot name the program in a login entry: " + *why);
    }
    return "Exec=" + ExecArgument(program) + " autostart";
}

// The text without the blanks at its ends.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The entry's text with every Exec key of its [Desktop Entry] group replaced by `exec` (the
// whole line, without its end) and every other line as it was; when the group has no Exec
// key, `exec` goes right below the group's header. Keys of other groups ([Desktop Action
// ...]) stay. None when the text has no [Desktop Entry] group. Lines are read as GLib reads
// them: blanks around a key and its "=" do not count, nor a carriage return before the
// line feed, which a replaced line keeps.
std::optional<std::string> WithExec(std::string_view text, const std::string& exec) {
    std::string out;
    out.reserve(text.size() + exec.size());
    bool inGroup = false;
    bool sawGroup = false;
    bool sawExec = false;
    std::size_t headerEnd = std::string::npos;  // where a missing Exec line goes in `out`
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const bool hasNewline = newline != std::string_view::npos;
        std::string_view line = text.substr(0, hasNewline ? newline : text.size());
        text.remove_prefix(hasNewline ? newline + 1 : text.size());
        const bool hasReturn = !line.empty() && line.back() == '\r';
        const std::string_view content = line.substr(0, line.size() - (hasReturn ? 1 : 0));
        const std::string_view trimmed = Trimmed(content);
        if (!trimmed.empty() && trimmed.front() == '[') {
            inGroup = trimmed == kEntryGroup && !sawGroup;
            sawGroup = sawGroup || inGroup;
        } else if (inGroup && !trimmed.empty() && trimmed.front() != '#') {
            const auto equals = trimmed.find('=');
            if (equals != std::string_view::npos && Trimmed(trimmed.substr(0, equals)) == "Exec") {
                sawExec = true;
                out += exec;
                if (hasReturn) out += '\r';
                if (hasNewline) out += '\n';
                continue;
            }
        }
        out += line;
        if (hasNewline) out += '\n';
        if (inGroup && headerEnd == std::string::npos) {
            // A header that ends the file without a line feed gets one before the Exec line.
            if (!hasNewline) out += '\n';
            headerEnd = out.size();
        }
    }
    if (!sawGroup) return std::nullopt;
    if (!sawExec) out.insert(headerEnd, exec + "\n");
    return out;
}

// Whether the two paths name the same file (links followed).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether a search of PATH would take the file at `path`: an ordinary file that this
// process may execute.
bool IsRunnable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string LoginEntryPath() {
    const auto dir = fileio::AutostartDirectory();
    return dir ? *dir + kEntryName : std::string();
}

common::Result<std::string> LoginEntryText(const std::string& program) {
    const auto exec = ExecLine(program);
    if (!exec) return exec.error();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tendrel services\n"
           "Comment=Starts the Tendrel services marked Autostart\n" +
           *exec +
           "\n"
           "Icon=tendrel\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
}

std::string CommandAsPathFindsIt(const std::string& program, const char* searchPath) {
    const auto slash = program.rfind('/');
    if (searchPath == nullptr || slash == std::string::npos) return program;
    const std::string name = program.substr(slash + 1);
    if (name.empty()) return program;
    std::string_view dirs = searchPath;
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty or relative entry names the directory the desktop happens to start
        // the entry from, which is no place to count on.
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = std::string(dir) + "/" + name;
            if (IsRunnable(candidate)) return SameFile(candidate, program) ? name : program;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return program;
}

common::Result<std::string> LoginEntryProgram() {
    const auto front = FrontProgram();
    if (!front) return front.error();
    return CommandAsPathFindsIt(*front, std::getenv("PATH"));
}

common::Result<void> KeepLoginEntryInStep(const std::string& program) {
    const std::string path = LoginEntryPath();
    if (path.empty()) return common::Error(ENOENT, "no configuration directory (HOME is unset)");
    std::error_code error;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, error));
    const bool needed = PermanentTableAutostarts();
    if (!needed) {
        if (present && ::unlink(path.c_str()) != 0 && errno != ENOENT) return common::Error(errno);
        return {};
    }
    const auto exec = ExecLine(program);
    if (!exec) return exec.error();
    if (present) {
        // The entry runs the program of the installation that saved last, whatever an older
        // one wrote; the user's own lines stay. A link that leads nowhere gets a new entry
        // where it leads.
        const auto read = fileio::ReadFile(path, fileio::FileKind::Ordinary, kMaxEntryBytes);
        if (!read && read.error().code() != ENOENT) return read.error();
        if (read) {
            if (auto rewritten = WithExec(read->bytes, *exec)) {
                if (*rewritten == read->bytes) return {};
                return fileio::ReplaceFileContents(path, *rewritten);
            }
        }
    }
    const auto text = LoginEntryText(program);
    if (!text) return text.error();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return common::Error(error.value());
    return fileio::ReplaceFileContents(path, *text);
}

}  // namespace srvsupport
