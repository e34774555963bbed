// Tests of the path and file operations: the string rules as tables, the file operations
// on real files in a temporary directory.
#include "support/PathOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/Files.h"

namespace {

using namespace srvsupport;
using testsupport::ReadFile;
using testsupport::ScopedCwd;
using testsupport::TempDir;
using testsupport::WriteFile;

// In each row path followed by file gives name again. dir is path without its final "/", except
// where that slash is the first character or follows ":" or another separator: Work:Tools/ gives
// Work:Tools, while Work:/ stays.
struct NameCase {
    std::string name, path, file, dir;
};

// The examples of the naming rules; each is also checked with every "/" as a backslash.
const NameCase kNameCases[] = {
    {"Work:Tools/Daemon", "Work:Tools/", "Daemon", "Work:Tools"},
    {"Work:Daemon", "Work:", "Daemon", "Work:"},
    {"Daemon", "", "Daemon", ""},
    {"Work:Tools/", "Work:Tools/", "", "Work:Tools"},
    // A path without a final separator loses its last component.
    {"Work:Tools", "Work:", "Tools", "Work:"},
    {"Work:", "Work:", "", "Work:"},
    // A final "/" after ":" or after another separator stays.
    {"Work:/Daemon", "Work:/", "Daemon", "Work:/"},
    {"Work:Tools//Daemon", "Work:Tools//", "Daemon", "Work:Tools//"},
    // A "/" at the first position stays.
    {"/Daemon", "/", "Daemon", "/"},
    {"", "", "", ""},
    {"/usr/local/bin/svc", "/usr/local/bin/", "svc", "/usr/local/bin"},
};

// Colons stay, since ":" separates in both forms.
std::string Backslashed(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

TEST(PathOps, ExtractFunctionsFollowTheExamples) {
    for (const auto& c : kNameCases) {
        EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
        EXPECT_EQ(ExtractFileDir(c.name), c.dir) << c.name;
        // The expected parts are converted too, because each function returns a piece of the name
        // with the separators it had. Work:Tools//Daemon thus has to give a directory that ends in
        // two backslashes.
        const std::string b = Backslashed(c.name);
        EXPECT_EQ(ExtractFilePath(b), Backslashed(c.path)) << b;
        EXPECT_EQ(ExtractFileName(b), Backslashed(c.file)) << b;
        EXPECT_EQ(ExtractFileDir(b), Backslashed(c.dir)) << b;
    }
}

TEST(PathOps, SeparatorsCountAlikeForTheLastOne) {
    // Whichever of the three comes last splits the name.
    EXPECT_EQ(ExtractFileName("a/b\\c:d"), "d");
    EXPECT_EQ(ExtractFilePath("a:b/c\\d"), "a:b/c\\");
    // One "/" after an ordinary character is dropped, here the one after c; the next check has the
    // same slash after a backslash, where it stays.
    EXPECT_EQ(ExtractFileDir("a:b\\c/d"), "a:b\\c");
    EXPECT_EQ(ExtractFileDir("x\\/d"), "x\\/") << "a final \"/\" after a backslash stays";
}

TEST(PathOps, TrimRemovesControlBytesAndBlanksAtTheEndsOnly) {
    // The row with NUL bytes gives its length, 3, because a string made from the bare literal
    // would end at the first NUL and be empty. The rows with 0xA0 and 0xFF catch a comparison of
    // signed char values, in which those bytes are negative and so below 32.
    const struct {
        std::string in, out;
        const char* trap;
    } cases[] = {
        {"  a b  ", "a b", "blanks inside stay"},
        {" \t\r\n\x01\x1f"
         "x"
         "\x7f\t",
         "x\x7f", "every byte up to 32 goes; DEL (127) stays"},
        {" \t \t", "", "blanks and tabs only"},
        {"\xa0x\xa0", "\xa0x\xa0", "0xA0 is above 32: it stays at either end"},
        {"\xff", "\xff", "a high byte alone stays"},
        {std::string("\0a\0", 3), "a", "NUL bytes are control bytes too"},
        {"", "", "the empty text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(c.in), c.out) << c.trap;
    }
}

TEST(PathOps, UpperCaseChangesOnlyAsciiLetters) {
    // @ and [ stand just before A and just after Z, ` and { just before a and just after z, so a
    // range one too wide changes one of them. The Latin-1 row catches toupper under a Latin-1
    // locale, which would turn E9 into C9.
    const struct {
        std::string in, out;
        const char* trap;
    } cases[] = {
        {"abcxyz", "ABCXYZ", "the ends of the range"},
        {"AbC-09_@[`{", "ABC-09_@[`{", "the bytes next to the letter ranges stay"},
        {"\xe9t\xe9", "\xe9T\xe9", "Latin-1 e-acute stays"},
        {"\xc3\xa9", "\xc3\xa9", "UTF-8 e-acute stays"},
        {"", "", "the empty text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperCase(c.in), c.out) << c.trap;
    }
}

TEST(PathOps, FileAndDirectoryExistenceFollowLinks) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", (tmp / "link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("dir", (tmp / "link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);

    const struct {
        std::string name;
        // Both are false where the name leads nowhere, and also for file/, since a trailing slash
        // asks for a directory.
        bool file, dir;
    } cases[] = {
        {tmp / "file", true, false},
        {tmp / "dir", false, true},
        {tmp / "dir/", false, true},  // a directory name with one "/" is the directory
        {tmp / "file/", false, false},
        {tmp / "link-to-file", true, false},
        {tmp / "link-to-dir", false, true},
        {tmp / "dangling", false, false},
        {tmp / "missing", false, false},
        {"", false, false},
        {"/", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.name), c.file) << c.name;
        EXPECT_EQ(DirectoryExists(c.name), c.dir) << c.name;
    }
}

TEST(PathOps, SetCurrentDirChangesOnlyIntoDirectories) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    ScopedCwd keep(tmp.path());
    const std::string start = GetCurrentDir();
    // The system reports the current directory with links resolved, while the temporary directory
    // may have been reached through one, so the canonical form is compared.
    EXPECT_EQ(start, std::filesystem::canonical(tmp.path()).string());

    // chdir itself fails on an empty name, so this success needs a case of its own.
    EXPECT_TRUE(SetCurrentDir("")) << "the empty name changes nothing and succeeds";
    EXPECT_EQ(GetCurrentDir(), start);
    EXPECT_FALSE(SetCurrentDir("file"));
    EXPECT_EQ(GetCurrentDir(), start);
    EXPECT_FALSE(SetCurrentDir("missing"));
    EXPECT_EQ(GetCurrentDir(), start);

    EXPECT_TRUE(SetCurrentDir("dir"));
    EXPECT_EQ(GetCurrentDir(), start + "/dir");
    EXPECT_TRUE(FileExists("../file")) << "relative names resolve against the new directory";
}

TEST(PathOps, CopyFileReplacesTheTargetWithExactlyTheSourceBytes) {
    TempDir tmp;
    std::string content;
    // 7 and 256 share no factor, so the values run through all 256 bytes before they repeat; i =
    // 37 gives 259, stored as 3. The first byte is a NUL, so a copy that stops at NUL would write
    // nothing.
    for (int i = 0; i < 10000; ++i) content += static_cast<char>(i * 7);  // NULs, high bytes
    WriteFile(tmp / "source", content);
    // Twice as long as the source, so a target that is overwritten but not cut short shows old
    // bytes at the end.
    WriteFile(tmp / "target", std::string(20000, 'o'), 0640);

    ASSERT_TRUE(CopyFile(tmp / "source", tmp / "target"));
    EXPECT_EQ(ReadFile(tmp / "target"), content) << "nothing of the longer old content stays";
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the target keeps its permission bits";

    ASSERT_TRUE(CopyFile(tmp / "source", tmp / "new"));
    EXPECT_EQ(ReadFile(tmp / "new"), content);

    // The target holds 10000 bytes from the copy before, so an empty source has to empty it, not
    // be taken for a failed read.
    WriteFile(tmp / "empty", "");
    ASSERT_TRUE(CopyFile(tmp / "empty", tmp / "new"));
    EXPECT_EQ(ReadFile(tmp / "new"), "");
}

TEST(PathOps, CopyFileWritesThroughASymbolicLink) {
    TempDir tmp;
    WriteFile(tmp / "source", "new");
    WriteFile(tmp / "real", "old");
    ASSERT_EQ(::symlink("real", (tmp / "link").c_str()), 0);
    ASSERT_TRUE(CopyFile(tmp / "source", tmp / "link"));
    EXPECT_EQ(ReadFile(tmp / "real"), "new");
    struct stat st {};
    // lstat looks at the link itself; stat would report the file behind it.
    ASSERT_EQ(::lstat((tmp / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
}

TEST(PathOps, CopyFileFailsWithoutTouchingTheTarget) {
    TempDir tmp;
    WriteFile(tmp / "source", "new content");
    WriteFile(tmp / "target", "old content");
    WriteFile(tmp / "plain", "a file");
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    // Opening a FIFO for reading normally waits until someone opens it for writing, and here
    // nobody does.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);

    const struct {
        std::string source, target;
        const char* trap;
    } cases[] = {
        {tmp / "missing", tmp / "target", "no source"},
        {tmp / "dir", tmp / "target", "a directory is no source"},
        {tmp / "fifo", tmp / "target", "a FIFO with no writer must neither hang nor copy"},
        {tmp / "source", tmp / "no-such-dir/target", "missing directories are not made"},
        {tmp / "source", tmp / "plain/target", "a file where the directory should be"},
        {tmp / "source", tmp / "dir", "a directory as target"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CopyFile(c.source, c.target)) << c.trap;
        EXPECT_EQ(ReadFile(tmp / "target"), "old content") << c.trap;
    }
    // The iterator leaves out "." and "..", and no name made above begins with a dot, so one that
    // does can only come from a copy.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        EXPECT_NE(entry.path().filename().string().front(), '.')
            << "temporary file left behind: " << entry.path();
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "dir")) << "no temporary file is left behind";
}

// The target is replaced only when it is an ordinary file (or a link to one): a FIFO, a
// socket or a device stays, and so does every link of a loop.
TEST(PathOps, CopyFileRefusesTargetsThatAreNoOrdinaryFiles) {
    TempDir tmp;
    WriteFile(tmp / "source", "new content");
    using testsupport::Special;
    ASSERT_TRUE(testsupport::MakeSpecialFile(Special::Fifo, tmp / "fifo"));
    ASSERT_TRUE(testsupport::MakeSpecialFile(Special::Socket, tmp / "socket"));
    // Making a device node needs privileges, so the outcome is kept and the device cases depend on
    // it, instead of failing the test.
    const bool device = testsupport::MakeSpecialFile(Special::NullDevice, tmp / "device");
    // self leads to itself, and a and b lead to each other, so resolving one of these three ends
    // in ELOOP.
    const struct {
        std::string name, text;
    } links[] = {
        {"to-fifo", "fifo"},
        {"to-socket", "socket"},
        {"to-device", "device"},
        {"self", "self"},
        {"a", "b"},
        {"b", "a"},
    };
    for (const auto& link : links) {
        ASSERT_EQ(::symlink(link.text.c_str(), (tmp / link.name).c_str()), 0);
    }
    // Taken after the links are made and before the first copy, so it lists exactly what the calls
    // must leave.
    const std::vector<std::string> before = testsupport::ListDir(tmp.path());

    for (const std::string target :
         {"fifo", "socket", "device", "to-fifo", "to-socket", "to-device", "self", "a"}) {
        // Leaves out to-device as well: without the device it would be a link to nothing, which is
        // another case.
        if (!device && target.find("device") != std::string::npos) continue;  // needs root
        EXPECT_FALSE(CopyFile(tmp / "source", tmp / target)) << target;
    }
    EXPECT_EQ(testsupport::KindOf(tmp / "fifo"), S_IFIFO);
    EXPECT_EQ(testsupport::KindOf(tmp / "socket"), S_IFSOCK);
    if (device) {
        EXPECT_EQ(testsupport::KindOf(tmp / "device"), S_IFCHR);
    }
    for (const auto& link : links) {
        EXPECT_EQ(testsupport::LinkText(tmp / link.name), link.text) << link.name;
    }
    EXPECT_EQ(testsupport::ListDir(tmp.path()), before) << "nothing made, nothing removed";
}

}  // namespace
