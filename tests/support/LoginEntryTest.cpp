// Tests of the login entry: the program as the Exec key of a desktop entry takes it, and
// entries for awkward install paths checked by the desktop's own tools.
#include "support/LoginEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Programs.h"

namespace {

using srvsupport::LoginEntryText;

TEST(LoginEntries, RunTheProgramAsTheExecKeyTakesIt) {
    const struct {
        std::string program;
        // Two layers of escapes lie under those of the C++ literal. For /opt/a\b the eight
        // backslashes in the source are four in the entry; undoing the string escapes leaves two,
        // and undoing the quoting leaves the one in the path.
        std::string exec;
        const char* trap;
    } cases[] = {
        {"/usr/bin/tendrel", "Exec=/usr/bin/tendrel autostart\n", "a plain path as it is"},
        {"/opt/my apps/tendrel", "Exec=\"/opt/my apps/tendrel\" autostart\n", "a blank: quoted"},
        {"/opt/$x/tendrel", "Exec=\"/opt/\\\\$x/tendrel\" autostart\n",
         "$ escaped inside the quotes, its backslash doubled for the string escapes"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\" autostart\n", "a backslash takes four"},
        {"/opt/100%/tendrel", "Exec=/usr/bin/env /opt/100%%/tendrel autostart\n",
         "% starts a field code, and GLib would look for a program named with %%"},
        {"/opt/a\nb/tendrel", "Exec=\"/opt/a\\nb/tendrel\" autostart\n",
         "a line feed: quoted, as the escape \\n"},
        {"/opt/a\tb\rc/tendrel", "Exec=\"/opt/a\\tb\\rc/tendrel\" autostart\n",
         "a tab and a carriage return: quoted, as escapes"},
    };
    for (const auto& c : cases) {
        const auto text = LoginEntryText(c.program);
        ASSERT_TRUE(text) << c.trap;
        EXPECT_NE(text->find(c.exec), std::string::npos) << c.trap << "\n" << *text;
    }
}

// What a desktop entry cannot hold is refused, and the reason says so.
TEST(LoginEntries, APathNoEntryCanHoldIsRefused) {
    const struct {
        // A hex escape in a literal swallows as many hex digits as follow. The z after \x01 and
        // \x7F ends the escape; a letter from a to f in its place would become part of the number.
        std::string program;
        std::string reason;
    } cases[] = {
        {"/opt/caf\xE9/tendrel", "its path is not UTF-8, which a desktop entry must be"},
        {"/opt/a\x01z/tendrel",
         "its path holds a control character, which a desktop entry cannot hold"},
        {"/opt/a\x7Fz/tendrel",
         "its path holds a control character, which a desktop entry cannot hold"},
    };
    for (const auto& c : cases) {
        const auto text = LoginEntryText(c.program);
        ASSERT_FALSE(text) << c.reason;
        // Both reasons share one error code, so only the text compared next tells them apart. It
        // is compared whole, which ties this test to the exact wording.
        EXPECT_EQ(text.error().code(), EILSEQ);
        EXPECT_EQ(text.error().text(), "cannot name the program in a login entry: " + c.reason);
    }
    // The counterpart of the first row: E9 alone opens a sequence that the slash cannot continue,
    // whereas C3 A9 is one complete two-byte character.
    EXPECT_TRUE(LoginEntryText("/opt/caf\xC3\xA9/tendrel")) << "UTF-8 beyond ASCII is fine";
}

struct ToolRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program of the system with those arguments and the test's environment.
ToolRun RunTool(const std::vector<std::string>& argv) {
    const testsupport::ProgramOutcome run =
        testsupport::RunProgram({.argv = argv, .inheritEnv = true});
    // The two streams are joined, not interleaved: what came on stderr stands after the whole of
    // stdout, whatever order the tool wrote it in.
    return {run.status, run.out + run.err};
}

// The entry that Save writes for programs installed under awkward paths passes
// desktop-file-validate, and `gio launch` runs exactly that program with "autostart"; a
// path that no entry can hold gives no entry and says why.
TEST(LoginEntries, AwkwardInstallPathsGiveEntriesThatTheDesktopRuns) {
    // The tools are looked up by the same full paths that are run below. GTEST_SKIP leaves the
    // test function at once, so nothing is created on a machine that lacks either of them.
    for (const char* tool : {"/usr/bin/desktop-file-validate", "/usr/bin/gio"}) {
        if (::access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is missing (script/bootstrap test installs it)";
        }
    }
    testsupport::TempDir root;
    // Has to be set before LoginEntryPath is called below, so that the entry and the table are
    // looked for under root and not in the configuration of the user who runs the tests.
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (root / "config").c_str());
    std::filesystem::create_directories(root / "config/tendrel");
    testsupport::WriteFile(root / "config/tendrel/services.ini",
                           "[Svc]\nDisplayName=Svc\nPath=/opt/\nCommand=svc\nArgs=\n"
                           "CDToPath=0\nAutoStart=1\n");
    const std::string entry = srvsupport::LoginEntryPath();
    // Lies straight under root, outside the awkward directory, so the script can name it in single
    // quotes without the name under test getting into the shell text.
    const std::string ran = root / "ran";
    // Several names combine rules that the first test takes one by one. "my apps 100%" has both a
    // blank and a percent sign; "x%%y%d" has a percent pair that must come back as two characters,
    // so doubling gives x%%%%y%%d; the one with $ holds the four characters that a backslash
    // guards inside quotes.
    const std::string dirs[] = {
        "100%",        "my apps 100%",       "x%%y%d",        "line\nbreak",
        "tab\there",   "cr\rhere",           "a$b`c\"d\\e'f", "semi;colon & (paren) #hash",
        "caf\xC3\xA9", "~tilde <less> |bar",
    };
    for (const std::string& dir : dirs) {
        SCOPED_TRACE(dir);
        // An entry that is there would only get a new Exec line, so removing it makes each turn
        // write a whole one. Removing a file that does not exist is no error here, which the first
        // turn relies on.
        std::filesystem::remove(entry);
        std::filesystem::remove(ran);
        const std::string program = root / (dir + "/tendrel");
        std::filesystem::create_directories(root / dir);
        // The script records its own path and its arguments with a bar between them. The path is
        // an argument of printf, not part of the format, so the percent signs in names such as
        // 100% are printed as they are.
        testsupport::WriteFile(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > '" + ran + "'\n",
                               0755);

        ASSERT_TRUE(srvsupport::KeepLoginEntryInStep(program));
        const ToolRun validated = RunTool({"/usr/bin/desktop-file-validate", entry});
        EXPECT_EQ(validated.status, 0) << validated.output;
        // The validator can print warnings and hints and still exit with 0, so an empty output is
        // asked for as well.
        EXPECT_EQ(validated.output, "");
        const ToolRun launched = RunTool({"/usr/bin/gio", "launch", entry});
        EXPECT_EQ(launched.status, 0) << launched.output;
        // gio may return before the program has run, hence the wait. The shell also creates the
        // file before printf fills it, so the wait is for the full text and not for the file to
        // exist.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return testsupport::ReadFileOrEmpty(ran) == program + "|autostart";
        })) << "ran: "
            << testsupport::ReadFileOrEmpty(ran) << "\n"
            << testsupport::ReadFile(entry);
    }

    for (const std::string dir : {"caf\xE9", "bell\a"}) {
        // Without this the entry of the last good name would still be there, and the check that
        // none exists would fail.
        std::filesystem::remove(entry);
        const auto kept = srvsupport::KeepLoginEntryInStep(root / (dir + "/tendrel"));
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().code(), EILSEQ);
        EXPECT_FALSE(testsupport::PathExists(entry));
    }
}

// The entry names the program alone where a search of PATH finds that very file, as the
// desktop's own search would; anywhere else by its full path.
TEST(LoginEntries, NameTheProgramAloneWherePathFindsThatVeryFile) {
    testsupport::TempDir root;
    const std::string ours = root / "ours/tendrel";
    for (const char* dir : {"ours", "other", "plain", "link", "dir", "hard", "copy"}) {
        std::filesystem::create_directories(root / dir);
    }
    testsupport::WriteFile(ours, "#!/bin/sh\n", 0755);
    testsupport::WriteFile(root / "other/tendrel", "#!/bin/sh\n", 0755);
    testsupport::WriteFile(root / "plain/tendrel", "#!/bin/sh\n", 0644);
    ASSERT_EQ(::symlink(ours.c_str(), (root / "link/tendrel").c_str()), 0);
    // A directory usually has its execute bits set, so a test of those bits alone would take it
    // for a program; the kind of file has to be looked at too.
    std::filesystem::create_directory(root / "dir/tendrel");
    ASSERT_EQ(::link(ours.c_str(), (root / "hard/tendrel").c_str()), 0);
    // Same bytes and same permission bits as ours, but a file of its own, so comparing contents
    // would give the wrong answer where comparing device and inode gives the right one.
    std::filesystem::copy_file(ours, root / "copy/tendrel");
    // With ours as the current directory, "." in PATH leads to the very file. The row with "."
    // thus shows that a relative directory is ignored, not just that nothing was found there.
    const testsupport::ScopedCwd cwd(root / "ours");

    // Builds a PATH value from names. A plain name is put under root, while one that begins with a
    // slash or a dot goes in unchanged: {"/nonexistent", "ours"} gives /nonexistent, a colon and
    // the full path of ours.
    const auto dirs = [&](std::initializer_list<const char*> names) {
        std::string path;
        for (const char* name : names) {
            if (!path.empty()) path += ':';
            const bool asIs = name[0] == '/' || name[0] == '.' || name[0] == '\0';
            path += asIs ? std::string(name) : root / name;
        }
        return path;
    };
    const struct {
        std::string path;
        bool alone;
        const char* trap;
    } cases[] = {
        {dirs({"ours"}), true, "found first"},
        {dirs({"/nonexistent", "ours", "other"}), true, "after a directory without it"},
        {dirs({"other", "ours"}), false, "another program of that name comes first"},
        {dirs({"plain", "ours"}), true, "a file that may not run is passed over, as a search does"},
        {dirs({"dir", "ours"}), true, "and so is a directory of that name"},
        {dirs({"link"}), true, "a link to that very file"},
        {dirs({"hard"}), true, "a hard link: the same file"},
        {dirs({"copy", "ours"}), false, "a copy is another file"},
        {dirs({"other"}), false, "only another program of that name"},
        {dirs({"/usr/bin", "/bin"}), false, "none of that name"},
        {dirs({".", "other"}), false, "a relative directory does not count"},
        {dirs({"", "other"}), false, "nor an empty entry, the current directory"},
        {"", false, "an empty PATH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(srvsupport::CommandAsPathFindsIt(ours, c.path.c_str()),
                  c.alone ? "tendrel" : ours)
            << c.trap << ": " << c.path;
    }
    // Null is what getenv gives for a variable that is not set, a case apart from the empty text
    // in the table but with the same result.
    EXPECT_EQ(srvsupport::CommandAsPathFindsIt(ours, nullptr), ours) << "no PATH at all";
}

// A permanent table with a record marked Autostart, and the login entry's path, in scratch
// configuration directories.
class NeededLoginEntry : public ::testing::Test {
protected:
    NeededLoginEntry() {
        std::filesystem::create_directories(root_ / "config/tendrel");
        std::filesystem::create_directories(root_ / "config/autostart");
        testsupport::WriteFile(root_ / "config/tendrel/services.ini",
                               "[Svc]\nDisplayName=Svc\nPath=/opt/\nCommand=svc\nArgs=\n"
                               "CDToPath=0\nAutoStart=1\n");
    }

    // Members are initialised in the order they are declared, and this order is needed: config_
    // takes its value from root_, and entry_ is asked for once XDG_CONFIG_HOME is set. The
    // constructor's body runs after all three.
    testsupport::TempDir root_;
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
    const std::string entry_ = srvsupport::LoginEntryPath();
};

// An entry that is there already gets the Exec line of the program that saves now, and
// keeps every other line as the user left it.
TEST_F(NeededLoginEntry, AnEntryThatIsThereGetsANewExecLineAlone) {
    const std::string exec = "Exec=/new/tendrel autostart";
    const auto ours = [](const std::string& execLine) {
        return "[Desktop Entry]\nType=Application\nName=Tendrel services\n"
               "Comment=Starts the Tendrel services marked Autostart\n" +
               execLine + "\nIcon=tendrel\nTerminal=false\nNoDisplay=true\n";
    };
    const struct {
        std::string before;
        std::string after;
        const char* trap;
    } cases[] = {
        {ours("Exec=\"/home/u/my build/bin/tendrel\" autostart"), ours(exec),
         "the entry an older build wrote"},
        {"# mine\n[Desktop Entry]\nName=My services\nExec=/old/tendrel autostart\nHidden=true\n"
         "X-GNOME-Autostart-enabled=false\n\n[Desktop Action Stop]\nExec=/old/tendrel stop\n",
         "# mine\n[Desktop Entry]\nName=My services\n" + exec +
             "\nHidden=true\nX-GNOME-Autostart-enabled=false\n\n[Desktop Action Stop]\n"
             "Exec=/old/tendrel stop\n",
         "the user's lines, a comment and another group's Exec stay"},
        {"[Desktop Entry]\n  Exec =  /old/tendrel autostart\nName=x\n",
         "[Desktop Entry]\n" + exec + "\nName=x\n", "blanks around the key and its ="},
        {"[Desktop Entry]\r\nExec=/old/tendrel autostart\r\nName=x\r\n",
         "[Desktop Entry]\r\n" + exec + "\r\nName=x\r\n", "line ends of the user's editor"},
        {"[Desktop Entry]\n#Exec=/mine autostart\nExecutable=1\nTryExec=/old/tendrel\nName=x\n",
         "[Desktop Entry]\n" + exec +
             "\n#Exec=/mine autostart\nExecutable=1\n"
             "TryExec=/old/tendrel\nName=x\n",
         "no Exec key (a comment or a longer key is none): one goes below the header"},
        {"[Desktop Entry]\nName=x\nExec=/old/tendrel autostart", "[Desktop Entry]\nName=x\n" + exec,
         "a last line without a line feed"},
        {"[Desktop Entry]", "[Desktop Entry]\n" + exec + "\n", "a header alone"},
        {"[Other]\nExec=/old/tendrel autostart\n", ours(exec),
         "no [Desktop Entry] group: no desktop entry, so a whole one takes its place"},
        {"", ours(exec), "an empty file"},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(entry_, c.before);
        const auto kept = srvsupport::KeepLoginEntryInStep("/new/tendrel");
        ASSERT_TRUE(kept) << c.trap << ": " << kept.error().text();
        // Compared whole, so line ends count: carriage returns stay, and a last line without a
        // line feed still has none afterwards, while a header alone gains one.
        EXPECT_EQ(testsupport::ReadFile(entry_), c.after) << c.trap;
    }
}

// An entry that runs the right program already is not written at all; one behind a link is
// rewritten where the link leads, and the link stays; what is no file is an error.
TEST_F(NeededLoginEntry, TheRightEntryIsLeftAloneAndALinkIsFollowed) {
    const std::string mine = "[Desktop Entry]\nExec=/new/tendrel autostart\nHidden=true\n";
    testsupport::WriteFile(entry_, mine, 0640);
    struct stat before {};
    ASSERT_EQ(::stat(entry_.c_str(), &before), 0);
    ASSERT_TRUE(srvsupport::KeepLoginEntryInStep("/new/tendrel"));
    struct stat after {};
    ASSERT_EQ(::stat(entry_.c_str(), &after), 0);
    // Replacing a file by writing a new one and renaming it gives a new inode number even if the
    // bytes are the same, so the number tells what comparing contents cannot.
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced although nothing changed";
    EXPECT_EQ(testsupport::ReadFile(entry_), mine);

    // A Save from another program rewrites it, keeping its mode.
    ASSERT_TRUE(srvsupport::KeepLoginEntryInStep("/other/tendrel"));
    EXPECT_EQ(testsupport::ReadFile(entry_),
              "[Desktop Entry]\nExec=/other/tendrel autostart\nHidden=true\n");
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(testsupport::ModeOf(entry_) & 07777, 0640u);

    const std::string kept = root_ / "dotfiles/tendrel-autostart.desktop";
    std::filesystem::create_directories(root_ / "dotfiles");
    testsupport::WriteFile(kept, mine);
    std::filesystem::remove(entry_);
    ASSERT_EQ(::symlink(kept.c_str(), entry_.c_str()), 0);
    ASSERT_TRUE(srvsupport::KeepLoginEntryInStep("/other/tendrel"));
    EXPECT_EQ(testsupport::KindOf(entry_), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(testsupport::ReadFile(kept),
              "[Desktop Entry]\nExec=/other/tendrel autostart\nHidden=true\n");

    std::filesystem::remove(entry_);
    std::filesystem::create_directory(entry_);
    const auto refused = srvsupport::KeepLoginEntryInStep("/other/tendrel");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), EISDIR);

    // A path no entry can hold is refused before anything is read or written.
    std::filesystem::remove(entry_);
    // This entry names another program, so accepting the path would mean a new Exec line; the
    // unchanged text below shows that the refusal came before any write.
    testsupport::WriteFile(entry_, mine);
    const auto unwritable = srvsupport::KeepLoginEntryInStep("/opt/bell\a/tendrel");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().code(), EILSEQ);
    EXPECT_EQ(testsupport::ReadFile(entry_), mine);
}

}  // namespace
