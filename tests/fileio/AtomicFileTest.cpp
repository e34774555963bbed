// Tests of the atomic file replacement: content, permission bits, symbolic links, and the
// old content staying whole when anything fails.
#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "TestFiles.h"

namespace {

using fileio::AtomicFile;
using fileio::ReplaceFileContents;
using testfiles::TempDir;

TEST(AtomicFile, WritesExactBytesInSeveralPieces) {
    TempDir dir;
    const std::string target = dir / "table";
    testfiles::WriteFile(target, "old content that is longer than the new one\n");

    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(std::string_view("a\0b", 3)));
    ASSERT_TRUE(file.write(""));
    ASSERT_TRUE(file.write("\r\n\xFF"));
    // Nothing is visible before the commit.
    EXPECT_EQ(testfiles::ReadFile(target), "old content that is longer than the new one\n");
    ASSERT_TRUE(file.commit());

    EXPECT_EQ(testfiles::ReadFile(target), std::string("a\0b\r\n\xFF", 6));
    EXPECT_EQ(testfiles::ListDir(dir.path()), std::vector<std::string>{"table"});
}

TEST(AtomicFile, NewFileGetsModeFromUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}, Case{0, 0666}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
        TempDir dir;
        testfiles::UmaskScope umask(c.umask);
        ASSERT_TRUE(ReplaceFileContents(dir / "new", "x"));
        EXPECT_EQ(testfiles::ModeOf(dir / "new"), c.mode);
    }
}

TEST(AtomicFile, ReplacedFileKeepsItsMode) {
    // The umask must not leak into the mode of a file that already exists.
    testfiles::UmaskScope umask(077);
    for (const mode_t mode : {0600, 0640, 0664, 0755}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        TempDir dir;
        const std::string target = dir / "table";
        testfiles::WriteFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(ReplaceFileContents(target, "new"));
        EXPECT_EQ(testfiles::ModeOf(target), mode);
        EXPECT_EQ(testfiles::ReadFile(target), "new");
    }
}

TEST(AtomicFile, SymbolicLinkIsWrittenThrough) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link name -> link text
        std::string file;                                        // the file finally written
        bool fileExists;
    };
    const std::vector<Case> cases = {
        {"relative link", {{"link", "real"}}, "real", true},
        {"absolute link", {{"link", "@/real"}}, "real", true},
        {"link into a subdirectory", {{"link", "sub/real"}}, "sub/real", true},
        {"link out of a subdirectory", {{"sub/link", "../real"}}, "real", true},
        {"chain of two links", {{"link", "middle"}, {"middle", "sub/real"}}, "sub/real", true},
        // A link that points nowhere yet makes the file where it points.
        {"dangling link", {{"link", "sub/real"}}, "sub/real", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        if (c.fileExists) {
            testfiles::WriteFile(dir / c.file, "old");
            ASSERT_EQ(::chmod((dir / c.file).c_str(), 0640), 0);
        }
        for (const auto& [name, text] : c.links) {
            const std::string target = text[0] == '@' ? dir.path() + text.substr(1) : text;
            ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
        }
        const std::string first = dir / c.links.front().first;

        AtomicFile file(first);
        ASSERT_TRUE(file.open()) << std::strerror(file.error());
        ASSERT_TRUE(file.write("new"));
        ASSERT_TRUE(file.commit());

        EXPECT_TRUE(std::filesystem::equivalent(file.resolvedTarget(), dir / c.file))
            << file.resolvedTarget();
        for (const auto& [name, text] : c.links) {
            struct stat st {};
            ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is no longer a link";
        }
        EXPECT_EQ(testfiles::ReadFile(dir / c.file), "new");
        if (c.fileExists) {
            EXPECT_EQ(testfiles::ModeOf(dir / c.file), 0640u);
        }
        // The temporary file was made beside the file written and is gone.
        for (const std::string& name : testfiles::ListDir(dir / "sub")) {
            EXPECT_NE(name.front(), '.') << "left behind: sub/" << name;
        }
        for (const std::string& name : testfiles::ListDir(dir.path())) {
            EXPECT_NE(name.front(), '.') << "left behind: " << name;
        }
    }
}

TEST(AtomicFile, UncommittedReplacementLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    const std::string target = dir / "table";
    testfiles::WriteFile(target, "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new"));
        EXPECT_EQ(testfiles::ListDir(dir.path()).size(), 2u) << "temporary file beside target";
    }
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    EXPECT_EQ(testfiles::ListDir(dir.path()), std::vector<std::string>{"table"});

    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new"));
    file.discard();
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    EXPECT_EQ(testfiles::ListDir(dir.path()), std::vector<std::string>{"table"});
}

TEST(AtomicFile, OpenFailsWhenNoTemporaryFileCanBeMade) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "table").c_str(), 0755), 0);
    testfiles::WriteFile(dir / "plain", "");
    struct Case {
        const char* what;
        std::string target;
        int error;
    };
    for (const Case& c : {
             Case{"target is a directory", dir / "table", EISDIR},
             Case{"directory missing", dir / "missing/table", ENOENT},
             Case{"directory is a file", dir / "plain/table", ENOTDIR},
         }) {
        SCOPED_TRACE(c.what);
        AtomicFile file(c.target);
        EXPECT_FALSE(file.open());
        EXPECT_EQ(file.error(), c.error);
        EXPECT_FALSE(file.write("x"));
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(testfiles::ListDir(dir.path()), (std::vector<std::string>{"plain", "table"}));
    EXPECT_TRUE(testfiles::ListDir(dir / "table").empty());
}

// A write that fails part-way: the file size limit stops the temporary file after a few
// bytes.
TEST(AtomicFile, FailedWriteLeavesOldContentWhole) {
    TempDir dir;
    const std::string target = dir / "table";
    const std::string old(1000, 'o');
    testfiles::WriteFile(target, old);

    const auto outcome = testfiles::RunInChild([&] {
        if (!testfiles::LimitFileSize(100)) return std::string("setrlimit failed");
        int error = 0;
        const bool ok = ReplaceFileContents(target, std::string(5000, 'n'), &error);
        return ok ? std::string("replaced") : std::string(std::strerror(error));
    });
    EXPECT_EQ(outcome.output, std::strerror(EFBIG));
    EXPECT_EQ(testfiles::ReadFile(target), old);
    EXPECT_EQ(testfiles::ListDir(dir.path()), std::vector<std::string>{"table"});
}

// A caller that ignores the failed write and commits anyway must not get the partial
// content put in place.
TEST(AtomicFile, CommitAfterAFailedWriteChangesNothing) {
    TempDir dir;
    const std::string target = dir / "table";
    const std::string old(1000, 'o');
    testfiles::WriteFile(target, old);

    const auto outcome = testfiles::RunInChild([&] {
        if (!testfiles::LimitFileSize(100)) return std::string("setrlimit failed");
        AtomicFile file(target);
        if (!file.open()) return std::string("open failed");
        const bool wrote = file.write(std::string(5000, 'n'));
        const bool committed = file.commit();
        return std::string(wrote ? "wrote" : "write failed") +
               (committed ? ", committed" : ", not committed");
    });
    EXPECT_EQ(outcome.output, "write failed, not committed");
    EXPECT_EQ(testfiles::ReadFile(target), old);
    EXPECT_EQ(testfiles::ListDir(dir.path()), std::vector<std::string>{"table"});
}

// Permission checks that root would pass; the child runs as an ordinary user.
TEST(AtomicFile, RefusesWhatAnOrdinaryUserMayNotWrite) {
    TempDir dir;
    const auto outcome = testfiles::RunInChild(
        [&] {
            std::string result;
            // A write-protected file is not replaced behind its owner's back.
            testfiles::WriteFile(dir / "readonly", "old");
            ::chmod((dir / "readonly").c_str(), 0444);
            int error = 0;
            result += ReplaceFileContents(dir / "readonly", "new", &error) ? "replaced" : "refused";
            result += std::string(" ") + std::strerror(error) + " " +
                      testfiles::ReadFile(dir / "readonly") + "; ";
            // A directory without write permission takes no temporary file.
            ::mkdir((dir / "locked").c_str(), 0755);
            testfiles::WriteFile(dir / "locked/table", "old");
            ::chmod((dir / "locked").c_str(), 0555);
            error = 0;
            result +=
                ReplaceFileContents(dir / "locked/table", "new", &error) ? "replaced" : "refused";
            result += std::string(" ") + std::strerror(error) + " " +
                      testfiles::ReadFile(dir / "locked/table");
            return result;
        },
        testfiles::Privileges::DropRoot, dir.path());
    if (outcome.skipped) GTEST_SKIP() << outcome.output;
    EXPECT_EQ(outcome.output, std::string("refused ") + std::strerror(EACCES) + " old; refused " +
                                  std::strerror(EACCES) + " old");
    EXPECT_EQ(testfiles::ListDir(dir.path()), (std::vector<std::string>{"locked", "readonly"}));
    EXPECT_EQ(testfiles::ListDir(dir / "locked"), std::vector<std::string>{"table"});
}

}  // namespace
