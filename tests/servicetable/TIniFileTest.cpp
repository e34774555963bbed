// Tests of the INI store on real files in a scratch directory: loading, the operations
// with their exact results and file bytes, and the file errors.
#include "servicetable/TIniFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/FileHooks.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/servicetable/ListRecorder.h"

namespace servicetable {
namespace {

const std::string kFile = "services.ini";

// The writes of one Use of the editor, in its order.
void Use(TIniFile& ini, const std::string& name, const std::string& path,
         const std::string& command, const std::string& args, bool cd, bool autostart) {
    ini.WriteString(name, "DisplayName", name);
    ini.WriteString(name, "Path", path);
    ini.WriteString(name, "Command", command);
    ini.WriteString(name, "Args", args);
    ini.WriteBool(name, "CDToPath", cd);
    ini.WriteBool(name, "AutoStart", autostart);
}

class TIniFileTest : public testing::Test {
protected:
    static std::string File() { return testsupport::ReadFile(kFile); }
    static void Put(std::string_view bytes) { testsupport::WriteFile(kFile, bytes); }
    static std::vector<std::string> List(const TIniFile& ini) {
        ListRecorder list;
        ini.ReadSections(list);
        return list.items;
    }
    // After a successful rewrite the table is what the file reads as.
    static void ExpectTableMatchesFile(const TIniFile& ini) {
        EXPECT_EQ(ini.Document().Sections(), IniDocument::Parse(File()).Sections());
    }

    testsupport::TempDir dir_;
    testsupport::ScopedCwd cd_{dir_.path()};
};

// An untidy file: any rewrite changes its bytes, so its bytes show whether one happened.
const std::string kUntidy = "\n  [A]\r\n x = 1 \n\n[B]\ny=2\n";
const std::string kTidied = "[A]\nx=1\n\n[B]\ny=2\n";

TEST_F(TIniFileTest, NoFileGivesAnEmptyTableAndNoFile) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        bool fileRemains;
    };
    const Case cases[] = {
        {"no file", [] {}, false},
        {"empty file", [] { Put(""); }, true},
        {"blank lines only", [] { Put("\n \r\n\t"); }, true},
        {"a directory of that name", [] { ::mkdir(kFile.c_str(), 0755); }, true},
        {"a link to nowhere", [] { ::symlink("missing", kFile.c_str()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kFile);
        c.setup();
        const TIniFile ini(kFile);
        EXPECT_TRUE(List(ini).empty());
        EXPECT_EQ(ini.ReadString("A", "x", "def"), "def");
        EXPECT_EQ(testsupport::PathExists(kFile), c.fileRemains);
        EXPECT_FALSE(testsupport::PathExists("missing"));
    }
}

TEST_F(TIniFileTest, FirstUseCreatesTheFile) {
    TIniFile ini(kFile);
    EXPECT_EQ(ini.FileName(), kFile);
    Use(ini, "Backup", "Work:backup/", "backupd", "-q -t 60", true, false);
    EXPECT_EQ(File(),
              "[Backup]\nDisplayName=Backup\nPath=Work:backup/\nCommand=backupd\n"
              "Args=-q -t 60\nCDToPath=1\nAutoStart=0\n");
    Use(ini, "Clock", "SYS:Utilities/", "Clock", "", false, true);
    EXPECT_EQ(File(),
              "[Backup]\nDisplayName=Backup\nPath=Work:backup/\nCommand=backupd\n"
              "Args=-q -t 60\nCDToPath=1\nAutoStart=0\n\n"
              "[Clock]\nDisplayName=Clock\nPath=SYS:Utilities/\nCommand=Clock\n"
              "Args=\nCDToPath=0\nAutoStart=1\n");
    EXPECT_EQ(List(ini), (std::vector<std::string>{"Backup", "Clock"}));
    EXPECT_EQ(ini.ReadString("Clock", "Args", "def"), "");
    EXPECT_TRUE(ini.ReadBool("Backup", "CDToPath", false));
    ExpectTableMatchesFile(ini);
}

TEST_F(TIniFileTest, ReadSectionsFillsTheListInOneBracket) {
    Put(";top\n[Clock]\n[]\n[;x]\n[clock]\n[ Backup ]\n");
    const TIniFile ini(kFile);
    ListRecorder list;
    list.items = {"stale"};
    ini.ReadSections(list);
    // The leading comment block and names beginning with ";" are not listed.
    EXPECT_EQ(list.calls, (std::vector<std::string>{"begin", "clear", "append Clock", "append ",
                                                    "append clock", "append  Backup ", "end"}));
    EXPECT_EQ(list.items, (std::vector<std::string>{"Clock", "", "clock", " Backup "}));
}

TEST_F(TIniFileTest, ReadSectionsClosesTheBracketWhenTheListThrows) {
    struct Throwing : ListRecorder {
        void Append(const std::string&) override { throw std::runtime_error("full"); }
    };
    Put("[A]\n");
    const TIniFile ini(kFile);
    Throwing list;
    EXPECT_THROW(ini.ReadSections(list), std::runtime_error);
    EXPECT_EQ(list.calls, (std::vector<std::string>{"begin", "clear", "end"}));
}

TEST_F(TIniFileTest, ReadStringStripsOnePairOfMatchingQuotes) {
    struct Case {
        std::string stored;
        std::string read;
        const char* trap;
    };
    const Case cases[] = {
        {"\"-q -t 60\"", "-q -t 60", "double quotes"},
        {"'x'", "x", "single quotes"},
        {"\"", "\"", "a lone quote is not a pair"},
        {"'", "'", "a lone single quote"},
        {"\"\"", "", "empty quotes give empty text"},
        {"''", "", "empty single quotes"},
        {"\"x'", "\"x'", "different quotes"},
        {"'x\"", "'x\"", "different quotes the other way"},
        {"\"\"x\"\"", "\"x\"", "only one pair"},
        {"\"x", "\"x", "opening quote only"},
        {"x\"", "x\"", "closing quote only"},
        {"\" x \"", " x ", "blanks inside the quotes stay"},
        {"a\"b\"", "a\"b\"", "quotes not at the start"},
        {"", "", "empty value is not the default"},
    };
    std::string file = "[S]\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        file += "k" + std::to_string(i) + "=" + cases[i].stored + "\n";
    }
    Put(file);
    const TIniFile ini(kFile);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ini.ReadString("S", "k" + std::to_string(i), "def"), cases[i].read)
            << cases[i].trap;
    }
}

TEST_F(TIniFileTest, ReadStringGivesTheDefaultForWhatIsNotFound) {
    Put(";top\nk=v\n[S]\nk=v\ntext\n;c\n=w\n[]\nk=v\n");
    const TIniFile ini(kFile);
    const std::pair<std::string, std::string> misses[] = {
        {"S", "missing"}, {"Missing", "k"}, {"", "k"},   {";top", "k"},
        {"S", ""},        {"S", "text"},    {"S", ";c"},
    };
    for (const auto& [section, key] : misses) {
        EXPECT_EQ(ini.ReadString(section, key, "Error reding from inifile"),
                  "Error reding from inifile")
            << "[" << section << "] " << key;
    }
    EXPECT_EQ(ini.ReadString("s", "K", "def"), "v");
}

TEST_F(TIniFileTest, ReadBoolIsTrueExactlyWhenTheValueBeginsWithOne) {
    struct Case {
        std::string stored;  // empty name: the key is missing
        int read;            // 1 true, 0 false, -1 the default
    };
    const Case cases[] = {
        {"1", 1},    {"10", 1},    {"1abc", 1}, {"\"1\"", 1}, {"'1'", 1},          {"0", 0},
        {"true", 0}, {"yes", 0},   {"-1", 0},   {"01", 0},    {"\"0\"", 0},        {" 1", 1},
        {"", -1},    {"\"\"", -1}, {"''", -1},  {"\"", 0},    {"\xef\xbc\x91", 0},
    };
    std::string file = "[S]\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        file += "k" + std::to_string(i) + "=" + cases[i].stored + "\n";
    }
    Put(file);
    const TIniFile ini(kFile);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "k" + std::to_string(i);
        for (const bool def : {false, true}) {
            const bool expected = cases[i].read < 0 ? def : cases[i].read == 1;
            EXPECT_EQ(ini.ReadBool("S", key, def), expected)
                << "value '" << cases[i].stored << "' default " << def;
        }
    }
    EXPECT_FALSE(ini.ReadBool("S", "missing", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST_F(TIniFileTest, WriteKeepsNamesAndPlacesAndAppendsMissingKeys) {
    Put("[clock]\ncommand=old\n;note\ncommand=second\n[Backup]\nArgs=-q\n");
    TIniFile ini(kFile);
    ini.WriteString("CLOCK", "COMMAND", "new");
    ini.WriteBool("Clock", "CDToPath", true);
    EXPECT_EQ(File(),
              "[clock]\ncommand=new\n;note\ncommand=second\nCDToPath=1\n\n[Backup]\nArgs=-q\n");
    // A name that differs in a non-ASCII letter only is another name.
    ini.WriteString("\xC3\x84rger", "Command", "a");
    ini.WriteString("\xC3\xA4rger", "Command", "b");
    ini.WriteString("\xC3\x84RGER", "Command", "c");
    EXPECT_EQ(List(ini),
              (std::vector<std::string>{"clock", "Backup", "\xC3\x84rger", "\xC3\xA4rger"}));
    EXPECT_EQ(ini.ReadString("\xC3\x84rger", "Command", ""), "c");
    ExpectTableMatchesFile(ini);
}

TEST_F(TIniFileTest, RepeatedNamesActOnTheFirstUntilItIsErased) {
    Put("[Clock]\nCommand=first\nCommand=dup\n[Backup]\n[CLOCK]\nCommand=second\nArgs=-x\n");
    TIniFile ini(kFile);
    EXPECT_EQ(List(ini), (std::vector<std::string>{"Clock", "Backup", "CLOCK"}));
    EXPECT_EQ(ini.ReadString("clock", "Args", "def"), "def");
    ini.WriteString("clock", "command", "changed");
    EXPECT_EQ(File(),
              "[Clock]\nCommand=changed\nCommand=dup\n\n[Backup]\n\n"
              "[CLOCK]\nCommand=second\nArgs=-x\n");

    ini.EraseSection("Clock");
    EXPECT_EQ(File(), "[Backup]\n\n[CLOCK]\nCommand=second\nArgs=-x\n");
    EXPECT_EQ(ini.ReadString("clock", "Command", "def"), "second");
    ini.WriteString("Clock", "Args", "-y");
    EXPECT_EQ(File(), "[Backup]\n\n[CLOCK]\nCommand=second\nArgs=-y\n");
    ExpectTableMatchesFile(ini);
}

TEST_F(TIniFileTest, BlanksLeaveTheValueAtOnceAndTheFileAtTheNextRewrite) {
    TIniFile ini(kFile);
    // The value just written keeps its blanks in the file until the next rewrite, but
    // not in the table; the header keeps the blanks of the name.
    ini.WriteString(" Clock ", "DisplayName", " Clock ");
    EXPECT_EQ(File(), "[ Clock ]\nDisplayName= Clock \n");
    EXPECT_EQ(ini.ReadString(" Clock ", "DisplayName", "def"), "Clock");
    EXPECT_EQ(ini.ReadString("Clock", "DisplayName", "def"), "def");
    ini.WriteString(" clock ", "Args", "\t-x ");
    EXPECT_EQ(File(), "[ Clock ]\nDisplayName=Clock\nArgs=\t-x \n");
    EXPECT_EQ(ini.ReadString(" CLOCK ", "Args", "def"), "-x");
    ini.WriteBool(" Clock ", "AutoStart", false);
    EXPECT_EQ(File(), "[ Clock ]\nDisplayName=Clock\nArgs=-x\nAutoStart=0\n");
    EXPECT_EQ(List(ini), std::vector<std::string>{" Clock "});
}

TEST_F(TIniFileTest, NamesWithBracketsAndEqualsAreFoundAgain) {
    const std::string names[] = {"a[b", "a]b", "[x]", "a=b", "=", "]", "[", "x;y", "#z"};
    {
        TIniFile ini(kFile);
        for (const std::string& name : names) {
            Use(ini, name, "p/", "c", "a", true, false);
        }
        ExpectTableMatchesFile(ini);
    }
    const TIniFile ini(kFile);
    EXPECT_EQ(List(ini), std::vector<std::string>(std::begin(names), std::end(names)));
    for (const std::string& name : names) {
        EXPECT_EQ(ini.ReadString(name, "DisplayName", "def"), name);
        EXPECT_EQ(ini.ReadString(name, "Args", "def"), "a");
    }
}

// With an empty name, or a section name beginning with ";", the table stays as it is
// but the file is still rewritten (which tidies it).
TEST_F(TIniFileTest, UnaddressedWritesRewriteWithoutChange) {
    const std::function<void(TIniFile&)> writes[] = {
        [](TIniFile& ini) { ini.WriteString("", "Command", "x"); },
        [](TIniFile& ini) { ini.WriteBool("", "CDToPath", true); },
        [](TIniFile& ini) { ini.WriteString("A", "", "x"); },
        [](TIniFile& ini) { ini.WriteString(";A", "x", "2"); },
        [](TIniFile& ini) { ini.WriteBool(";", "x", true); },
    };
    for (const auto& write : writes) {
        Put(kUntidy);
        TIniFile ini(kFile);
        write(ini);
        EXPECT_EQ(File(), kTidied);
        EXPECT_EQ(List(ini), (std::vector<std::string>{"A", "B"}));
    }
}

TEST_F(TIniFileTest, EraseSection) {
    struct Case {
        const char* what;
        std::string before;
        std::string name;
        std::string after;
    };
    const Case cases[] = {
        {"the only section leaves 0 bytes", "[A]\nx=1\n", "a", ""},
        {"the leading comment block stays", ";top\n;more\n[A]\nx=1\n", "A", ";top\n;more\n"},
        {"comments inside go with the section", "[A]\n;c\nx=1\n[B]\n;d\n", "A", "[B]\n;d\n"},
        {"the section between", "[A]\n[B]\nx=1\n[C]\n", "B", "[A]\n\n[C]\n"},
        // Nothing found: the file is not touched, so it stays untidy.
        {"a missing name", kUntidy, "C", kUntidy},
        {"the empty name", kUntidy + "[]\n", "", kUntidy + "[]\n"},
        {"the leading block's name", ";top\n\n[A]\n", ";top", ";top\n\n[A]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        TIniFile ini(kFile);
        ini.EraseSection(c.name);
        EXPECT_EQ(File(), c.after);
    }
}

TEST_F(TIniFileTest, ByteOrderMarkStaysForTheLifeOfTheStore) {
    Put("\xEF\xBB\xBF[A]\r\nx=1\r\n");
    TIniFile ini(kFile);
    ini.WriteString("A", "y", "2");
    EXPECT_EQ(File(), "\xEF\xBB\xBF[A]\nx=1\ny=2\n");
    ini.EraseSection("A");
    EXPECT_EQ(File(), "");
    ini.WriteString("B", "z", "3");
    EXPECT_EQ(File(), "\xEF\xBB\xBF[B]\nz=3\n");
}

TEST_F(TIniFileTest, LineBreaksAreRefused) {
    struct Case {
        std::string section, key, value;
    };
    const Case cases[] = {
        {"New\nName", "Command", "x"}, {"A", "Com\rmand", "x"},
        {"A", "x", "1\r\n[B]"},        {"A", "x", "\n"},
        {"", "Command", "a\nb"},       {"A\r", "x", "1"},
    };
    for (const Case& c : cases) {
        Put(kUntidy);
        TIniFile ini(kFile);
        try {
            ini.WriteString(c.section, c.key, c.value);
            ADD_FAILURE() << "no error for " << Escaped(c.section + "/" + c.key + "=" + c.value);
        } catch (const IniError& e) {
            EXPECT_STREQ(e.what(), "Line breaks are not allowed in a service record");
        }
        // Neither the table nor the file changed.
        EXPECT_EQ(File(), kUntidy);
        EXPECT_EQ(List(ini), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(ini.ReadString("A", "x", "def"), "1");
    }
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const IniError& e) {
        return e.what();
    }
    return "no error";
}

// Opening a socket fails (ENXIO) for every user, root included.
TEST_F(TIniFileTest, UnreadableFileIsAnError) {
    for (const std::string& name : {kFile, std::string("other.ini")}) {
        ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Socket, name));
        EXPECT_EQ(ErrorOf([&] { TIniFile ini(name); }), "Unable to open file \"" + name + "\"");
    }
}

TEST_F(TIniFileTest, FileWithoutReadPermissionIsAnError) {
    const auto outcome = testsupport::RunInChild(
        [] {
            testsupport::WriteFile(kFile, "[A]\n");
            ::chmod(kFile.c_str(), 0);
            return ErrorOf([] { TIniFile ini(kFile); });
        },
        testsupport::Privileges::DropRoot, dir_.path());
    if (outcome.skipped) GTEST_SKIP() << outcome.output;
    EXPECT_EQ(outcome.output, "Unable to open file \"services.ini\"");
}

// A rewrite that cannot make its file: the error names the file as given, the file is
// untouched, and the table is put back to what the file holds.
TEST_F(TIniFileTest, RewriteThatCannotCreateTheFile) {
    // The directory disappears under the store (root cannot write there either).
    ASSERT_EQ(::mkdir("gone", 0755), 0);
    {
        testsupport::ScopedCwd inside("gone");
        TIniFile ini(kFile);
        ASSERT_EQ(::rmdir((dir_ / "gone").c_str()), 0);
        EXPECT_EQ(ErrorOf([&] { ini.WriteString("A", "x", "1"); }),
                  "Unable to create file \"services.ini\"");
        EXPECT_EQ(ini.ReadString("A", "x", "def"), "def");
        EXPECT_TRUE(List(ini).empty());
    }

    // A path through a file.
    testsupport::WriteFile("plain", "");
    TIniFile through("plain/services.ini");
    EXPECT_EQ(ErrorOf([&] { through.WriteString("A", "x", "1"); }),
              "Unable to create file \"plain/services.ini\"");

    // The name became a directory after the load: a change starts from the file as it is
    // now, which is no file, and fails to replace the directory.
    Put("[A]\nx=1\n");
    TIniFile ini(kFile);
    ASSERT_EQ(::rename(kFile.c_str(), "saved"), 0);
    ASSERT_EQ(::mkdir(kFile.c_str(), 0755), 0);
    EXPECT_EQ(ErrorOf([&] { ini.WriteString("A", "x", " 2 "); }),
              "Unable to create file \"services.ini\"");
    EXPECT_EQ(ErrorOf([&] { ini.WriteString("B", "y", "3"); }),
              "Unable to create file \"services.ini\"");
    EXPECT_EQ(ini.ReadString("A", "x", "def"), "def");
    EXPECT_EQ(ini.ReadString("B", "y", "def"), "def");
    EXPECT_TRUE(List(ini).empty());
    EXPECT_TRUE(testsupport::ListDir(kFile).empty());

    // The next rewrite that succeeds writes the table the file held, and nothing of the
    // failed changes.
    ASSERT_EQ(::rmdir(kFile.c_str()), 0);
    ASSERT_EQ(::rename("saved", kFile.c_str()), 0);
    ini.WriteString("B", "z", "4");
    EXPECT_EQ(File(), "[A]\nx=1\n\n[B]\nz=4\n");
    ExpectTableMatchesFile(ini);
    EXPECT_EQ(testsupport::ListDir(dir_.path()),
              (std::vector<std::string>{"plain", "services.ini"}));
}

// Permission checks that root would pass; the child runs as an ordinary user.
TEST_F(TIniFileTest, RewriteWithoutWritePermissionIsAnError) {
    const auto outcome = testsupport::RunInChild(
        [] {
            std::string result;
            testsupport::WriteFile(kFile, kUntidy);
            ::chmod(kFile.c_str(), 0444);
            TIniFile readOnly(kFile);
            result += ErrorOf([&] { readOnly.WriteString("A", "x", "2"); }) + "; ";

            ::mkdir("locked", 0755);
            testsupport::WriteFile("locked/services.ini", kUntidy);
            ::chmod("locked", 0555);
            TIniFile locked("locked/services.ini");
            result += ErrorOf([&] { locked.EraseSection("B"); });
            return result;
        },
        testsupport::Privileges::DropRoot, dir_.path());
    if (outcome.skipped) GTEST_SKIP() << outcome.output;
    EXPECT_EQ(outcome.output,
              "Unable to create file \"services.ini\"; "
              "Unable to create file \"locked/services.ini\"");
    EXPECT_EQ(File(), kUntidy);
    EXPECT_EQ(testsupport::ReadFile("locked/services.ini"), kUntidy);
    EXPECT_EQ(testsupport::ListDir("locked"), std::vector<std::string>{"services.ini"});
}

// The file size limit stops the rewrite after a few bytes (SIGXFSZ ignored, so the write
// fails with EFBIG). The old file must stay whole.
TEST_F(TIniFileTest, RewriteThatFailsPartWayLeavesTheOldFile) {
    std::string old;
    for (int i = 0; i < 50; ++i) old += "[Service" + std::to_string(i) + "]\nCommand=c\n\n";
    Put(old);
    const auto outcome = testsupport::RunInChild([] {
        TIniFile ini(kFile);
        if (!testsupport::LimitFileSize(100)) return std::string("setrlimit failed");
        std::string result = ErrorOf([&] { ini.WriteString("Service7", "Command", "new"); });
        return result + "; " + ini.ReadString("service7", "command", "def");
    });
    EXPECT_EQ(outcome.output, "Stream write error; c");
    EXPECT_EQ(File(), old);
    EXPECT_EQ(testsupport::ListDir(dir_.path()), std::vector<std::string>{"services.ini"});
}

// The writes of one Use, as the editor groups them.
void GroupedUse(TIniFile& ini, const std::string& name, const std::string& path,
                const std::string& command, const std::string& args, bool cd, bool autostart) {
    TIniFile::Update update(ini);
    Use(ini, name, path, command, args, cd, autostart);
    update.Commit();
}

// One rewrite for the six writes, and the very bytes that six rewrites would leave.
TEST_F(TIniFileTest, GroupedWritesLeaveTheBytesOfSeparateRewrites) {
    struct Case {
        const char* trap;
        std::string before;
        std::string name, path, command, args;
    };
    const Case cases[] = {
        {"a new record in a new file", "", "Clock", "/usr/bin/", "clock", "-v"},
        {"blanks of an early value leave the file at the following writes", "", " Clock ",
         " /usr/bin/ ", "\tclock ", " -v "},
        {"an existing record in another letter case keeps its keys' places",
         "[clock]\nargs=old\n;note\ncommand=x\nExtra=1\n", "Clock", "/bin/", "c", ""},
        {"an untidy file is tidied once", kUntidy, "B", "", "y", "="},
        {"an empty name changes nothing but still tidies", kUntidy, "", "/p/", "c", "a"},
        {"a repeated section: the first is written", "[A]\nPath=1\n[a]\nPath=2\n", "A", "p/", "c",
         "\"quoted\""},
        {"a byte-order mark stays", "\xEF\xBB\xBF[A]\n", "A", "p/", "c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trap);
        Put(c.before);
        {
            TIniFile ini(kFile);
            Use(ini, c.name, c.path, c.command, c.args, true, false);
        }
        const std::string separate = File();

        Put(c.before);
        TIniFile ini(kFile);
        TIniFile::Update update(ini);
        ini.WriteString(c.name, "DisplayName", c.name);
        ini.WriteString(c.name, "Path", c.path);
        ini.WriteString(c.name, "Command", c.command);
        ini.WriteString(c.name, "Args", c.args);
        ini.WriteBool(c.name, "CDToPath", true);
        ini.WriteBool(c.name, "AutoStart", false);
        // Nothing reaches the file before the update commits.
        EXPECT_EQ(File(), c.before);
        update.Commit();
        EXPECT_EQ(File(), separate);
        ExpectTableMatchesFile(ini);
    }
}

TEST_F(TIniFileTest, AFailedGroupedRewriteLeavesThePreviousRecordWhole) {
    const std::string old = "[Clock]\nDisplayName=Clock\nPath=/old/\nCommand=clock\n";
    Put(old);
    const auto outcome = testsupport::RunInChild([&] {
        TIniFile ini(kFile);
        if (!testsupport::LimitFileSize(old.size())) return std::string("setrlimit failed");
        const std::string error =
            ErrorOf([&] { GroupedUse(ini, "Clock", "/new/", "clock2", "-v", true, true); });
        return error + "; " + ini.ReadString("Clock", "Path", "def") + " " +
               ini.ReadString("Clock", "Command", "def") + " " +
               ini.ReadString("Clock", "Args", "def");
    });
    EXPECT_EQ(outcome.output, "Stream write error; /old/ clock def");
    EXPECT_EQ(File(), old);
    EXPECT_EQ(testsupport::ListDir(dir_.path()), std::vector<std::string>{"services.ini"});
}

// A refused write in the middle of a group: nothing of the group is written.
TEST_F(TIniFileTest, ARefusedWriteDropsTheWholeGroup) {
    Put(kUntidy);
    TIniFile ini(kFile);
    EXPECT_EQ(ErrorOf([&] { GroupedUse(ini, "A", "/new/", "cmd", "line\nbreak", true, true); }),
              "Line breaks are not allowed in a service record");
    EXPECT_EQ(File(), kUntidy);
    EXPECT_EQ(ini.ReadString("A", "Path", "def"), "def");
    EXPECT_EQ(ini.ReadString("A", "x", "def"), "1");
    // The store is usable again: the next write is a plain rewrite.
    ini.WriteString("A", "x", "2");
    EXPECT_EQ(File(), "[A]\nx=2\n\n[B]\ny=2\n");
}

// Another writer changes the file between the load and a change: the change starts from
// the file as it is now, whether it was edited in place or replaced.
TEST_F(TIniFileTest, AChangeStartsFromTheFileAsItIsNow) {
    const struct {
        const char* trap;
        std::function<void()> edit;
    } edits[] = {
        {"edited in place, same inode",
         [] {
             std::ofstream out(kFile, std::ios::binary | std::ios::app);
             out << "[Hand]\nCommand=h\n";
         }},
        {"replaced by a new file",
         [] {
             testsupport::WriteFile("new.ini", "[A]\nx=1\n[Hand]\nCommand=h\n");
             ASSERT_EQ(::rename("new.ini", kFile.c_str()), 0);
         }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.trap);
        Put("[A]\nx=1\n");
        TIniFile ini(kFile);
        EXPECT_FALSE(ini.FileChanged());
        e.edit();
        EXPECT_TRUE(ini.FileChanged());
        GroupedUse(ini, "New", "/p/", "c", "", false, false);
        EXPECT_EQ(List(ini), (std::vector<std::string>{"A", "Hand", "New"}));
        EXPECT_EQ(File(),
                  "[A]\nx=1\n\n[Hand]\nCommand=h\n\n[New]\nDisplayName=New\nPath=/p/\n"
                  "Command=c\nArgs=\nCDToPath=0\nAutoStart=0\n");
        EXPECT_FALSE(ini.FileChanged());
    }
}

// An editor holds no lock: it may save the file after a change has read it and before
// the change's rename. The change is then made again on the file as the editor left it, so
// the editor's save is kept, whether it replaced the file or wrote into it.
TEST_F(TIniFileTest, AHandSaveDuringARewriteIsKept) {
    const std::string hand = "[A]\nx=1\n\n[Hand]\nk=h\n";
    const auto byRename = [&] {
        testsupport::WriteFile("editor.ini", hand);
        ASSERT_EQ(::rename("editor.ini", kFile.c_str()), 0);
    };
    const auto inPlace = [] {
        std::ofstream out(kFile, std::ios::binary | std::ios::app);
        out << "\n[Hand]\nk=h\n";
    };
    const std::string use =
        "\n[New]\nDisplayName=New\nPath=/p/\nCommand=c\nArgs=\nCDToPath=0\nAutoStart=0\n";
    const struct {
        const char* trap;
        std::function<void()> save;
        std::function<void(TIniFile&)> change;
        std::string expected;
    } cases[] = {
        {"saved by rename during one write", byRename,
         [](TIniFile& ini) { ini.WriteString("New", "k", "n"); }, hand + "\n[New]\nk=n\n"},
        {"saved by rename during a Use", byRename,
         [](TIniFile& ini) { GroupedUse(ini, "New", "/p/", "c", "", false, false); }, hand + use},
        {"written in place during a Use", inPlace,
         [](TIniFile& ini) { GroupedUse(ini, "New", "/p/", "c", "", false, false); }, hand + use},
        {"saved by rename during an erase", byRename, [](TIniFile& ini) { ini.EraseSection("A"); },
         "[Hand]\nk=h\n"},
        {"an erase inside a Use that finds its section only in the saved file", byRename,
         [](TIniFile& ini) {
             TIniFile::Update update(ini);
             ini.EraseSection("Hand");
             ini.WriteString("New", "k", "n");
             update.Commit();
         },
         "[A]\nx=1\n\n[New]\nk=n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        Put("[A]\nx=1\n");
        TIniFile ini(kFile);
        // A file the store has not read yet, so that the change reads it first; the
        // editor's save comes while that read waits.
        testsupport::WriteFile("next.ini", "[A]\nx=1\n");
        ASSERT_EQ(::rename("next.ini", kFile.c_str()), 0);
        testsupport::OnAccess save(dir_ / kFile, testsupport::Access::Read, 1, c.save);
        if (save.error() != 0) GTEST_SKIP() << "no fanotify here: " << std::strerror(save.error());
        c.change(ini);
        ASSERT_TRUE(save.done()) << "the change did not read the file";
        EXPECT_EQ(File(), c.expected);
        ExpectTableMatchesFile(ini);
        EXPECT_FALSE(ini.FileChanged());
    }
}

// A save that lands right after the store's own rename is not taken for the store's file:
// the next change reads it and keeps it.
TEST_F(TIniFileTest, ASaveRightAfterARewriteIsReadByTheNextChange) {
    Put("[A]\nx=1\n");
    TIniFile ini(kFile);
    // A rewrite opens the directory twice: for the lock, and after the rename to make the
    // rename durable. The save comes at the second.
    testsupport::OnAccess save(dir_.path(), testsupport::Access::Open, 2, [] {
        testsupport::WriteFile("editor.ini", "[A]\nx=1\n\n[Hand]\nk=h\n");
        ASSERT_EQ(::rename("editor.ini", kFile.c_str()), 0);
    });
    if (save.error() != 0) GTEST_SKIP() << "no fanotify here: " << std::strerror(save.error());
    ini.WriteString("New", "k", "n");
    ASSERT_TRUE(save.done());
    EXPECT_TRUE(ini.FileChanged());
    ini.WriteString("Later", "k", "l");
    EXPECT_EQ(File(), "[A]\nx=1\n\n[Hand]\nk=h\n\n[Later]\nk=l\n");
}

TEST_F(TIniFileTest, TwoStoresOfOneFileKeepEachOthersChanges) {
    Put("[A]\nx=1\n");
    TIniFile first(kFile);
    TIniFile second(kFile);
    first.WriteString("B", "y", "2");
    second.WriteString("C", "z", "3");
    first.EraseSection("A");
    EXPECT_EQ(File(), "[B]\ny=2\n\n[C]\nz=3\n");
    EXPECT_TRUE(second.ReloadIfChanged());
    EXPECT_FALSE(second.ReloadIfChanged());
    EXPECT_EQ(List(second), (std::vector<std::string>{"B", "C"}));
}

TEST_F(TIniFileTest, AFileThatBecameUnreadableIsReportedAndTheTableStays) {
    Put("[A]\nx=1\n");
    TIniFile ini(kFile);
    ASSERT_EQ(::unlink(kFile.c_str()), 0);
    ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Socket, kFile));
    EXPECT_EQ(ErrorOf([&] { ini.ReloadIfChanged(); }), "Unable to open file \"services.ini\"");
    EXPECT_EQ(ErrorOf([&] { ini.WriteString("A", "x", "2"); }),
              "Unable to open file \"services.ini\"");
    EXPECT_EQ(ini.ReadString("A", "x", "def"), "1");
}

// Another Tendrel process holds the table's lock: a change waits for it.
TEST_F(TIniFileTest, ChangesWaitForAnotherWritersLock) {
    Put("[A]\nx=1\n");
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        TIniFile other(kFile);
        {
            TIniFile::Update holding(other);
            char c = 'L';
            [[maybe_unused]] auto w = ::write(fromChild[1], &c, 1);
            [[maybe_unused]] auto r = ::read(toChild[0], &c, 1);
            other.WriteString("Child", "k", "v");
            holding.Commit();
        }
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1);

    TIniFile ini(kFile);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        ini.WriteString("Parent", "k", "v");
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written);
    ASSERT_EQ(::write(toChild[1], "go", 1), 1);
    writer.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    // The parent's change came after the child's and kept it.
    EXPECT_EQ(File(), "[A]\nx=1\n\n[Child]\nk=v\n\n[Parent]\nk=v\n");
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

// A FIFO, socket or device is not loaded, neither directly nor behind a link: reading one
// could block, or never end (/dev/zero filled 2 GB in seconds). Each load runs in a child
// that an alarm ends should it hang.
TEST_F(TIniFileTest, FilesThatAreNoOrdinaryFilesAreNotLoaded) {
    using testsupport::Special;
    struct Case {
        std::string what;
        std::function<bool()> make;  // false: cannot be made here
    };
    const auto special = [](Special kind, const std::string& path) {
        return [kind, path] { return testsupport::MakeSpecialFile(kind, path); };
    };
    const auto link = [](const char* to) {
        return [to] { return ::symlink(to, kFile.c_str()) == 0; };
    };
    const auto both = [](std::function<bool()> a, std::function<bool()> b) {
        return [a, b] { return a() && b(); };
    };
    const Case cases[] = {
        {"a FIFO without a writer", special(Special::Fifo, kFile)},
        {"a socket", special(Special::Socket, kFile)},
        {"a device node", special(Special::NullDevice, kFile)},
        {"a link to /dev/null", link("/dev/null")},
        {"a link to /dev/zero", link("/dev/zero")},
        {"a link to /dev/urandom", link("/dev/urandom")},
        {"a link to a FIFO", both(special(Special::Fifo, "fifo"), link("fifo"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kFile);
        std::filesystem::remove_all("fifo");
        if (!c.make()) {
            EXPECT_EQ(c.what, "a device node") << std::strerror(errno);
            continue;  // device nodes need root
        }
        const mode_t kind = testsupport::KindOf(kFile);
        const auto outcome = testsupport::RunInChild([] {
            ::alarm(5);
            return ErrorOf([] { TIniFile ini(kFile); });
        });
        EXPECT_EQ(outcome.output, "Unable to open file \"services.ini\"");
        EXPECT_EQ(testsupport::KindOf(kFile), kind);
    }
}

// A file that grows while it is read is read as it was when it was opened, so a file that
// never stops growing cannot keep the load going.
TEST_F(TIniFileTest, LoadReadsNoMoreThanTheFileHeldWhenOpened) {
    Put("[A]\nx=1\n");
    std::string extra;
    for (int i = 0; i < 1000; ++i) extra += "[B" + std::to_string(i) + "]\ny=2\n";
    // The file grows while its first read waits.
    std::atomic<bool> grown{false};
    testsupport::OnAccess grow(dir_ / kFile, testsupport::Access::Read, 1, [&] {
        std::ofstream out(dir_ / kFile, std::ios::binary | std::ios::app);
        out << extra;
        out.close();
        grown = out.good();
    });
    if (grow.error() != 0) GTEST_SKIP() << "no fanotify here: " << std::strerror(grow.error());
    const TIniFile ini(kFile);
    ASSERT_TRUE(grown) << "the file did not grow during the load";
    EXPECT_EQ(List(ini), std::vector<std::string>{"A"});
    EXPECT_EQ(ini.ReadString("A", "x", "def"), "1");
}

// A rewrite never puts an ordinary file in the place of a FIFO, socket or device, nor of
// one behind a link: with services.ini a link to /dev/null, a rewrite as root made
// /dev/null an ordinary world-writable file.
TEST_F(TIniFileTest, RewriteRefusesWhatIsNoOrdinaryFile) {
    using testsupport::Special;
    for (const Special kind : {Special::Fifo, Special::Socket, Special::NullDevice}) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << testsupport::NameOf(kind) << (throughLink ? " behind a link" : ""));
            std::filesystem::remove_all(kFile);
            std::filesystem::remove_all("node");
            Put("[A]\nx=1\n");
            TIniFile ini(kFile);
            ASSERT_EQ(::unlink(kFile.c_str()), 0);
            if (!testsupport::MakeSpecialFile(kind, throughLink ? "node" : kFile)) {
                ASSERT_EQ(kind, Special::NullDevice) << std::strerror(errno);
                continue;  // device nodes need root
            }
            if (throughLink) {
                ASSERT_EQ(::symlink("node", kFile.c_str()), 0);
            }
            const std::string node = throughLink ? "node" : kFile;
            const mode_t type = testsupport::KindOf(node);

            // A change starts from the file as it is now, which cannot be read: it is
            // refused before anything is written.
            EXPECT_EQ(ErrorOf([&] { ini.WriteString("A", "x", "2"); }),
                      "Unable to open file \"services.ini\"");
            EXPECT_EQ(ini.ReadString("A", "x", "def"), "1");
            EXPECT_EQ(testsupport::KindOf(node), type) << "replaced";
            if (throughLink) {
                EXPECT_EQ(testsupport::LinkText(kFile), "node");
            }
            EXPECT_EQ(testsupport::ListDir(dir_.path()).size(), throughLink ? 2u : 1u);
        }
    }
}

// A loop of symbolic links reads as no file, as before; a rewrite fails with the loop
// error and leaves every link as it was.
TEST_F(TIniFileTest, RewriteThroughALinkLoopIsRefused) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> loops = {
        {{kFile, kFile}},
        {{kFile, "other.ini"}, {"other.ini", kFile}},
        {{kFile, "a"}, {"a", "b"}, {"b", "a"}},
    };
    for (const auto& links : loops) {
        SCOPED_TRACE(links.size());
        for (const std::string& name : testsupport::ListDir(dir_.path())) {
            std::filesystem::remove_all(dir_ / name);
        }
        for (const auto& [name, text] : links) {
            ASSERT_EQ(::symlink(text.c_str(), name.c_str()), 0);
        }
        TIniFile ini(kFile);
        EXPECT_TRUE(List(ini).empty());
        EXPECT_EQ(ErrorOf([&] { ini.WriteString("A", "x", "1"); }),
                  "Unable to create file \"services.ini\"");
        EXPECT_EQ(ErrorOf([&] { ini.WriteString("", "x", "1"); }),
                  "Unable to create file \"services.ini\"");
        for (const auto& [name, text] : links) {
            EXPECT_EQ(testsupport::LinkText(name), text) << name;
        }
        EXPECT_EQ(testsupport::ListDir(dir_.path()).size(), links.size());
    }
}

// Temporary files that a rewrite left when its process died are removed when the store
// opens; a user's file of a similar name stays.
TEST_F(TIniFileTest, StaleTemporariesAreRemovedWhenTheStoreOpens) {
    const std::string stale = ".services.ini.tendrel-tmp-Ab12Cd";
    const std::string users = ".services.ini.backup";
    for (const bool fileExists : {true, false}) {
        SCOPED_TRACE(fileExists ? "with a file" : "before the first rewrite");
        std::filesystem::remove_all(kFile);
        if (fileExists) Put("[A]\nx=1\n");
        for (const std::string& name : {stale, users}) {
            testsupport::WriteFile(name, "[A]\nx=par");
            testsupport::SetAge(name, 60);
        }
        const TIniFile ini(kFile);
        EXPECT_EQ(ini.ReadString("A", "x", "def"), fileExists ? "1" : "def");
        std::vector<std::string> expected = {users};
        if (fileExists) expected.push_back(kFile);
        EXPECT_EQ(testsupport::ListDir(dir_.path()), expected);
    }
}

}  // namespace
}  // namespace servicetable
