// Tests of the atomic file replacement: content, permission bits, symbolic links, and the
// old content staying whole when anything fails.
#include "fileio/AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Results.h"

namespace {

using fileio::AtomicFile;
using fileio::ReplaceFileContents;
using testsupport::TempDir;

TEST(AtomicFile, WritesExactBytesInSeveralPieces) {
    TempDir dir;
    const std::string target = dir / "table";
    testsupport::WriteFile(target, "old content that is longer than the new one\n");

    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(std::string_view("a\0b", 3)));
    ASSERT_TRUE(file.write(""));
    ASSERT_TRUE(file.write("\r\n\xFF"));
    // Nothing is visible before the commit.
    EXPECT_EQ(testsupport::ReadFile(target), "old content that is longer than the new one\n");
    ASSERT_TRUE(file.commit());

    EXPECT_EQ(testsupport::ReadFile(target), std::string("a\0b\r\n\xFF", 6));
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"table"});
}

TEST(AtomicFile, NewFileGetsModeFromUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}, Case{0, 0666}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
        TempDir dir;
        testsupport::ScopedUmask umask(c.umask);
        ASSERT_TRUE(ReplaceFileContents(dir / "new", "x"));
        EXPECT_EQ(testsupport::ModeOf(dir / "new"), c.mode);
    }
}

TEST(AtomicFile, ReplacedFileKeepsItsMode) {
    // The umask must not leak into the mode of a file that already exists.
    testsupport::ScopedUmask umask(077);
    for (const mode_t mode : {0600u, 0640u, 0664u, 0755u}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        TempDir dir;
        const std::string target = dir / "table";
        testsupport::WriteFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(ReplaceFileContents(target, "new"));
        EXPECT_EQ(testsupport::ModeOf(target), mode);
        EXPECT_EQ(testsupport::ReadFile(target), "new");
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
            testsupport::WriteFile(dir / c.file, "old");
            ASSERT_EQ(::chmod((dir / c.file).c_str(), 0640), 0);
        }
        for (const auto& [name, text] : c.links) {
            const std::string target = text[0] == '@' ? dir.path() + text.substr(1) : text;
            ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
        }
        const std::string first = dir / c.links.front().first;

        AtomicFile file(first);
        const auto opened = file.open();
        ASSERT_TRUE(opened) << std::strerror(testsupport::ErrorCode(opened));
        ASSERT_TRUE(file.write("new"));
        ASSERT_TRUE(file.commit());

        EXPECT_TRUE(std::filesystem::equivalent(file.resolvedTarget(), dir / c.file))
            << file.resolvedTarget();
        for (const auto& [name, text] : c.links) {
            struct stat st {};
            ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is no longer a link";
        }
        EXPECT_EQ(testsupport::ReadFile(dir / c.file), "new");
        if (c.fileExists) {
            EXPECT_EQ(testsupport::ModeOf(dir / c.file), 0640u);
        }
        // The temporary file was made beside the file written and is gone.
        for (const std::string& name : testsupport::ListDir(dir / "sub")) {
            EXPECT_NE(name.front(), '.') << "left behind: sub/" << name;
        }
        for (const std::string& name : testsupport::ListDir(dir.path())) {
            EXPECT_NE(name.front(), '.') << "left behind: " << name;
        }
    }
}

TEST(AtomicFile, UncommittedReplacementLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    const std::string target = dir / "table";
    testsupport::WriteFile(target, "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new"));
        // Where the file system allows, the temporary file has no name while it is written.
        EXPECT_EQ(testsupport::ListDir(dir.path()).size(),
                  testsupport::SupportsUnnamedFiles(dir.path()) ? 1u : 2u)
            << "temporary file beside target";
    }
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"table"});

    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new"));
    file.discard();
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"table"});
}

TEST(AtomicFile, OpenFailsWhenNoTemporaryFileCanBeMade) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "table").c_str(), 0755), 0);
    testsupport::WriteFile(dir / "plain", "");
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
        const auto opened = file.open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(testsupport::ErrorCode(opened), c.error);
        EXPECT_FALSE(file.write("x"));
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(testsupport::ListDir(dir.path()), (std::vector<std::string>{"plain", "table"}));
    EXPECT_TRUE(testsupport::ListDir(dir / "table").empty());
}

// A write that fails part-way: the file size limit stops the temporary file after a few
// bytes.
TEST(AtomicFile, FailedWriteLeavesOldContentWhole) {
    TempDir dir;
    const std::string target = dir / "table";
    const std::string old(1000, 'o');
    testsupport::WriteFile(target, old);

    const auto outcome = testsupport::RunInChild([&] {
        if (!testsupport::LimitFileSize(100)) return std::string("setrlimit failed");
        const auto replaced = ReplaceFileContents(target, std::string(5000, 'n'));
        return replaced ? std::string("replaced")
                        : std::string(std::strerror(testsupport::ErrorCode(replaced)));
    });
    EXPECT_EQ(outcome.output, std::strerror(EFBIG));
    EXPECT_EQ(testsupport::ReadFile(target), old);
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"table"});
}

// A caller that ignores the failed write and commits anyway must not get the partial
// content put in place.
TEST(AtomicFile, CommitAfterAFailedWriteChangesNothing) {
    TempDir dir;
    const std::string target = dir / "table";
    const std::string old(1000, 'o');
    testsupport::WriteFile(target, old);

    const auto outcome = testsupport::RunInChild([&] {
        if (!testsupport::LimitFileSize(100)) return std::string("setrlimit failed");
        AtomicFile file(target);
        if (!file.open()) return std::string("open failed");
        const bool wrote = file.write(std::string(5000, 'n')).ok();
        const bool committed = file.commit().ok();
        return std::string(wrote ? "wrote" : "write failed") +
               (committed ? ", committed" : ", not committed");
    });
    EXPECT_EQ(outcome.output, "write failed, not committed");
    EXPECT_EQ(testsupport::ReadFile(target), old);
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"table"});
}

// Permission checks that root would pass; the child runs as an ordinary user.
TEST(AtomicFile, RefusesWhatAnOrdinaryUserMayNotWrite) {
    TempDir dir;
    const auto outcome = testsupport::RunInChild(
        [&] {
            std::string result;
            // A write-protected file is not replaced behind its owner's back.
            testsupport::WriteFile(dir / "readonly", "old");
            ::chmod((dir / "readonly").c_str(), 0444);
            auto replaced = ReplaceFileContents(dir / "readonly", "new");
            result += replaced ? "replaced" : "refused";
            result += std::string(" ") + std::strerror(testsupport::ErrorCode(replaced)) + " " +
                      testsupport::ReadFile(dir / "readonly") + "; ";
            // A directory without write permission takes no temporary file.
            ::mkdir((dir / "locked").c_str(), 0755);
            testsupport::WriteFile(dir / "locked/table", "old");
            ::chmod((dir / "locked").c_str(), 0555);
            replaced = ReplaceFileContents(dir / "locked/table", "new");
            result += replaced ? "replaced" : "refused";
            result += std::string(" ") + std::strerror(testsupport::ErrorCode(replaced)) + " " +
                      testsupport::ReadFile(dir / "locked/table");
            return result;
        },
        testsupport::Privileges::DropRoot, dir.path());
    if (outcome.skipped) GTEST_SKIP() << outcome.output;
    EXPECT_EQ(outcome.output, std::string("refused ") + std::strerror(EACCES) + " old; refused " +
                                  std::strerror(EACCES) + " old");
    EXPECT_EQ(testsupport::ListDir(dir.path()), (std::vector<std::string>{"locked", "readonly"}));
    EXPECT_EQ(testsupport::ListDir(dir / "locked"), std::vector<std::string>{"table"});
}

// The temporary file's name beside a target named `base`: ".BASE.tendrel-tmp-" and six
// letters or digits.
bool IsTemporaryName(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + ".tendrel-tmp-";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A FIFO, socket or device is never replaced by an ordinary file, neither directly nor
// behind a link: a link to /dev/null would make /dev/null an ordinary file.
TEST(AtomicFile, RefusesTargetsThatAreNoOrdinaryFiles) {
    using testsupport::Special;
    for (const Special kind : {Special::Fifo, Special::Socket, Special::NullDevice}) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << testsupport::NameOf(kind) << (throughLink ? " behind a link" : ""));
            TempDir dir;
            if (!testsupport::MakeSpecialFile(kind, dir / "node")) {
                ASSERT_EQ(kind, Special::NullDevice) << std::strerror(errno);
                continue;  // device nodes need root
            }
            const mode_t type = testsupport::KindOf(dir / "node");
            if (throughLink) {
                ASSERT_EQ(::symlink("node", (dir / "link").c_str()), 0);
            }
            const std::string target = dir / (throughLink ? "link" : "node");

            AtomicFile file(target);
            const auto opened = file.open();
            EXPECT_FALSE(opened);
            EXPECT_EQ(testsupport::ErrorCode(opened), EINVAL)
                << std::strerror(testsupport::ErrorCode(opened));
            EXPECT_FALSE(file.write("new"));
            EXPECT_FALSE(file.commit());
            const auto replaced = ReplaceFileContents(target, "new");
            EXPECT_FALSE(replaced);
            EXPECT_EQ(testsupport::ErrorCode(replaced), EINVAL);

            EXPECT_EQ(testsupport::KindOf(dir / "node"), type) << "the node was replaced";
            if (throughLink) {
                EXPECT_EQ(testsupport::LinkText(dir / "link"), "node");
            }
            EXPECT_EQ(testsupport::ListDir(dir.path()).size(), throughLink ? 2u : 1u);
        }
    }
}

// A loop of symbolic links is reported as the kernel reports it, and no link is touched.
TEST(AtomicFile, SymbolicLinkLoopIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link name -> link text
        std::string target;
    };
    std::vector<std::pair<std::string, std::string>> longChain;
    for (int i = 0; i < 41; ++i) {
        longChain.emplace_back("l" + std::to_string(i), "l" + std::to_string(i + 1));
    }
    longChain.emplace_back("l41", "real");
    const std::vector<Case> cases = {
        {"a link to itself", {{"self", "self"}}, "self"},
        {"two links to each other", {{"a", "b"}, {"b", "a"}}, "a"},
        {"a loop after a chain", {{"start", "a"}, {"a", "b"}, {"b", "c"}, {"c", "a"}}, "start"},
        {"a loop through an absolute link", {{"a", "@/b"}, {"b", "a"}}, "a"},
        {"a loop in the directory part", {{"dir", "dir"}}, "dir/table"},
        {"more links in a row than the kernel follows", longChain, "l0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::pair<std::string, std::string>> made;
        for (const auto& [name, text] : c.links) {
            const std::string target = text[0] == '@' ? dir.path() + text.substr(1) : text;
            ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
            made.emplace_back(name, target);
        }
        AtomicFile file(dir / c.target);
        const auto opened = file.open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(testsupport::ErrorCode(opened), ELOOP)
            << std::strerror(testsupport::ErrorCode(opened));
        EXPECT_FALSE(file.commit());
        for (const auto& [name, text] : made) {
            EXPECT_EQ(testsupport::LinkText(dir / name), text) << name << " was changed";
        }
        EXPECT_EQ(testsupport::ListDir(dir.path()).size(), made.size()) << "a file was made";
    }
}

// Where the file system has no unnamed files (made so here by a seccomp filter in a child),
// the temporary file is named beside the target from the start, and every rule still holds.
TEST(AtomicFile, NamedTemporaryFileWhereUnnamedOnesAreMissing) {
    TempDir dir;
    const std::string target = dir / "table";
    testsupport::WriteFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const auto outcome = testsupport::RunInChild([&] {
        if (!testsupport::RefuseUnnamedFiles()) return std::string("no seccomp filter");
        if (testsupport::SupportsUnnamedFiles(dir.path())) return std::string("filter ignored");
        std::string result;
        {
            AtomicFile file(target);
            if (!file.open() || !file.write("new")) return std::string("open or write failed");
            for (const std::string& name : testsupport::ListDir(dir.path())) {
                result += name == "table" ? "" : IsTemporaryName(name, "table") ? "temp " : name;
            }
            if (!file.commit()) return result + "commit failed";
        }
        {
            AtomicFile file(target);
            if (!file.open() || !file.write("dropped")) return result + "second open failed";
        }
        testsupport::ScopedUmask umask(077);
        if (!ReplaceFileContents(dir / "new", "x")) return result + "new file failed";
        return result + "done";
    });
    EXPECT_EQ(outcome.output, "temp done");
    EXPECT_EQ(testsupport::ReadFile(target), "new");
    EXPECT_EQ(testsupport::ModeOf(target), 0640u);
    EXPECT_EQ(testsupport::ModeOf(dir / "new"), 0600u);
    EXPECT_EQ(testsupport::ListDir(dir.path()), (std::vector<std::string>{"new", "table"}));
}

// The caller's question comes after the bytes are written, while the old file is still in
// place: "no" replaces nothing and leaves no temporary file; after "yes", the status of the
// committed file is that of the file now in the target's place. Both kinds of temporary
// file, the named one in a child whose unnamed files a seccomp filter refuses.
TEST(AtomicFile, CommitAsksRightBeforeTheRename) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
        TempDir dir;
        const std::string target = dir / "table";
        testsupport::WriteFile(target, "old");
        const auto outcome = testsupport::RunInChild([&] {
            if (named && !testsupport::RefuseUnnamedFiles())
                return std::string("no seccomp filter");
            std::string seen;
            {
                AtomicFile file(target);
                if (!file.open() || !file.write("refused"))
                    return std::string("open or write failed");
                const auto refused = file.commit([&] {
                    seen = testsupport::ReadFile(target);
                    return false;
                });
                if (testsupport::ErrorCode(refused) != EAGAIN) return std::string("not EAGAIN");
            }
            AtomicFile file(target);
            if (!file.open() || !file.write("new")) return std::string("second open failed");
            if (!file.commit([] { return true; })) return std::string("commit failed");
            struct stat now {};
            if (::stat(target.c_str(), &now) != 0) return std::string("no target");
            const struct stat& committed = file.committedStatus();
            const bool same = committed.st_ino == now.st_ino && committed.st_dev == now.st_dev &&
                              committed.st_size == now.st_size &&
                              committed.st_mtim.tv_sec == now.st_mtim.tv_sec &&
                              committed.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
            return seen + (same ? " same" : " differs");
        });
        EXPECT_EQ(outcome.output, "old same");
        EXPECT_EQ(testsupport::ReadFile(target), "new");
        EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"table"});
    }
}

// Only the writer's own temporary files that a crashed process left are removed: ordinary
// files with the exact name form for that target, older than this process.
TEST(AtomicFile, RemoveStaleTemporariesTakesOnlyWhatACrashLeft) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    testsupport::WriteFile(dir / "sub/real", "x");
    ASSERT_EQ(::symlink("sub/real", (dir / "link").c_str()), 0);
    testsupport::WriteFile(dir / "table", "x");
    struct Case {
        std::string name;
        long age;  // seconds before now; negative: in the future
        bool removed;
    };
    const Case cases[] = {
        {".table.tendrel-tmp-Ab12Cd", 3600, true},
        {".table.tendrel-tmp-000000", 60, true},
        {".table.tendrel-tmp-Fresh1", 0, false},  // made after this process started
        {".table.tendrel-tmp-Later1", -3600, false},
        {".table.Ab12Cd", 3600, false},  // a user's file, or an older form of temporary
        {".table.backup", 3600, false},
        {".table.tendrel-tmp-Ab12C", 3600, false},
        {".table.tendrel-tmp-Ab12Cde", 3600, false},
        {".table.tendrel-tmp-Ab12C-", 3600, false},
        {"table.tendrel-tmp-Ab12Cd", 3600, false},
        {".other.tendrel-tmp-Ab12Cd", 3600, false},
        {".link.tendrel-tmp-Ab12Cd", 3600, false},  // temporaries sit beside the real file
        {"sub/.real.tendrel-tmp-Ab12Cd", 3600, true},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(dir / c.name, "partial");
        testsupport::SetAge(dir / c.name, c.age);
    }
    // A directory or link of that form is not a temporary file.
    ASSERT_EQ(::mkdir((dir / ".table.tendrel-tmp-Dir123").c_str(), 0755), 0);
    testsupport::SetAge(dir / ".table.tendrel-tmp-Dir123", 3600);
    ASSERT_EQ(::symlink("table", (dir / ".table.tendrel-tmp-Lnk123").c_str()), 0);
    testsupport::SetAge(dir / ".table.tendrel-tmp-Lnk123", 3600);

    EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / "table"), 2);
    EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / "link"), 1);
    EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / "missing/table"), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(testsupport::PathExists(dir / c.name), !c.removed) << c.name;
    }
    EXPECT_EQ(testsupport::KindOf(dir / ".table.tendrel-tmp-Dir123"), S_IFDIR);
    EXPECT_EQ(testsupport::KindOf(dir / ".table.tendrel-tmp-Lnk123"), S_IFLNK);
    EXPECT_EQ(testsupport::ReadFile(dir / "table"), "x");

    // A process started after the file was last written takes it, a forked one too: the
    // start is its own, not its parent's. (Starts are known to the clock tick, 10 ms.)
    testsupport::WriteFile(dir / ".table.tendrel-tmp-Child1", "partial");
    EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / "table"), 0);
    ::usleep(30000);
    const auto outcome = testsupport::RunInChild(
        [&] { return std::to_string(fileio::RemoveStaleTemporaries(dir / "table")); });
    EXPECT_EQ(outcome.output, "2");
    EXPECT_FALSE(testsupport::PathExists(dir / ".table.tendrel-tmp-Child1"));
    EXPECT_FALSE(testsupport::PathExists(dir / ".table.tendrel-tmp-Fresh1"));
    EXPECT_TRUE(testsupport::PathExists(dir / ".table.tendrel-tmp-Later1"));
}

// A temporary file that a replacement named and then lost (its process died) has the form
// that RemoveStaleTemporaries takes.
TEST(AtomicFile, TemporaryNamesHaveTheFormThatIsCleanedUp) {
    TempDir dir;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed first" : "named from the start");
        const auto outcome = testsupport::RunInChild([&] {
            if (!unnamed && !testsupport::RefuseUnnamedFiles()) return std::string("no filter");
            AtomicFile file(dir / "table");
            if (!file.open() || !file.write("new")) return std::string("open or write failed");
            // Dies before the commit can finish: with an unnamed file nothing is left; a
            // named one stays.
            ::kill(::getpid(), SIGKILL);
            return std::string("not killed");
        });
        EXPECT_EQ(outcome.output.rfind("child ended abnormally", 0), 0u) << outcome.output;
        const std::vector<std::string> left = testsupport::ListDir(dir.path());
        if (unnamed && testsupport::SupportsUnnamedFiles(dir.path())) {
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(IsTemporaryName(left.front(), "table")) << left.front();
        testsupport::SetAge(dir / left.front(), 10);
        EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / "table"), 1);
        EXPECT_TRUE(testsupport::ListDir(dir.path()).empty());
    }
}

// A target whose name leaves no room for the temporary name's additions still gets
// replaced, also where the temporary file has a name from the start, and a temporary of it
// that a crash left is still cleared: the temporary name is cut to 255 bytes and keeps the
// whole name's hash, so that two such targets keep apart.
TEST(AtomicFile, ReplacesAFileWhoseNameIsAsLongAsNamesGo) {
    TempDir dir;
    const std::string longest(255, 'n');
    const std::string other = std::string(254, 'n') + "m";
    const auto outcome = testsupport::RunInChild([&] {
        if (!testsupport::RefuseUnnamedFiles()) return std::string("no filter");
        for (const std::string& name : {longest, other}) {
            if (!fileio::ReplaceFileContents(dir / name, name.substr(250))) {
                return "cannot replace " + name.substr(250);
            }
        }
        AtomicFile file(dir / longest);
        if (!file.open() || !file.write("lost")) return std::string("open or write failed");
        ::kill(::getpid(), SIGKILL);
        return std::string("not killed");
    });
    ASSERT_EQ(outcome.output.rfind("child ended abnormally", 0), 0u) << outcome.output;
    EXPECT_EQ(testsupport::ReadFile(dir / longest), "nnnnn");
    EXPECT_EQ(testsupport::ReadFile(dir / other), "nnnnm");
    const std::vector<std::string> left = testsupport::ListDir(dir.path());
    ASSERT_EQ(left.size(), 3u);
    for (const std::string& name : left) {
        if (name != longest && name != other) testsupport::SetAge(dir / name, 10);
    }
    // The other target's temporaries are not this one's.
    EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / other), 0);
    EXPECT_EQ(fileio::RemoveStaleTemporaries(dir / longest), 1);
    EXPECT_EQ(testsupport::ListDir(dir.path()).size(), 2u);
}

}  // namespace
