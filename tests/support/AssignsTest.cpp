// Tests of the assigns env: and envarc: against temporary XDG directories.
#include "fileio/Places.h"
#include "support/Assigns.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace {

using namespace srvsupport;
using namespace fileio;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Both variables are set to fixed paths, so every expected result is a literal. A row that
// mentions neither assign at its start must come back byte for byte, even when it holds a colon.
TEST(Assigns, NamesAreResolvedOnlyAtTheirStartInAnyCase) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    // The slash at the end is deliberate: plain joining with "/tendrel/" would give
    // "/home/u/.cfg//tendrel/", which the envarc: rows would catch.
    ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.cfg/");
    const struct {
        // A std::string rather than a C string, because the last row carries a NUL: its 7 bytes
        // would end after "env:a" as a C string and resolve like any good name.
        std::string name;
        // No value means the name was refused, which differs from a name returned unchanged, as
        // "services.ini" is.
        std::optional<std::string> resolved;
        const char* trap;
    } cases[] = {
        {"env:services.ini", "/run/user/1000/tendrel/services.ini", "the live copy"},
        {"ENV:services.ini", "/run/user/1000/tendrel/services.ini", "upper case"},
        {"eNv:x", "/run/user/1000/tendrel/x", "mixed case"},
        {"env:", "/run/user/1000/tendrel/", "the assign alone is its directory"},
        {"envarc:services.ini", "/home/u/.cfg/tendrel/services.ini", "one slash, not two"},
        {"EnvArc:x", "/home/u/.cfg/tendrel/x", "mixed case"},
        {"services.ini", "services.ini", "an ordinary name stays"},
        {"env", "env", "no colon: no assign"},
        {"xenv:a", "xenv:a", "only at the start"},
        {"dir/env:a", "dir/env:a", "only at the start"},
        {"Work:Tools/x", "Work:Tools/x", "any other volume name is an ordinary name"},
        {"envar:x", "envar:x", "neither assign"},
        {std::string("env:a\0b", 7), std::nullopt, "no file name holds a NUL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveAssigns(c.name), c.resolved) << c.trap;
    }
}

TEST(Assigns, EnvarcFallsBackToHomeConfig) {
    ScopedEnv home("HOME", "/home/u");
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not compile. Unset, empty and relative values must all lead to the same fallback under HOME.
    for (const char* config : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        ScopedEnv unset("XDG_CONFIG_HOME", config);
        EXPECT_EQ(EnvarcDirectory(), "/home/u/.config/tendrel/")
            << "XDG_CONFIG_HOME=" << (config ? config : "(unset)");
    }
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    // With neither variable there is nothing to build a path from, so the name is refused too
    // rather than passed on as a file called "envarc:x".
    EXPECT_EQ(EnvarcDirectory(), std::nullopt);
    EXPECT_EQ(ResolveAssigns("envarc:x"), std::nullopt);
}

TEST(Assigns, EnvFallsBackToAPrivateTmpDirectory) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const std::string expected = "/tmp/tendrel-" + std::to_string(::geteuid()) + "/";
    // Whether it exists already or not, it is the caller's, 0700 at most.
    EXPECT_EQ(EnvDirectory(), expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    // 077 selects the bits of group and others: 0700 leaves 0, while 0750 would leave 050.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ScopedEnv relative("XDG_RUNTIME_DIR", "run/user");
    EXPECT_EQ(EnvDirectory(), expected) << "a relative XDG_RUNTIME_DIR is ignored";
}

// The steps share one directory and depend on their order. Each puts back what it spoiled, so that
// the next refusal can have only one cause.
TEST(Assigns, PrivateDirectoryIsCreatedClosedAndRefusedWhenNotTrustworthy) {
    TempDir parent;
    const std::string dir = parent / ("tendrel-" + std::to_string(::geteuid()));

    ASSERT_EQ(PrivateDirectory(parent.path()), dir + "/");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PrivateDirectory(parent.path()), dir + "/") << "an existing good one is used";

    ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
    EXPECT_EQ(PrivateDirectory(parent.path()), std::nullopt) << "open to the group";
    // A single search bit for others is enough to be refused, even with nothing readable or
    // writable.
    ASSERT_EQ(::chmod(dir.c_str(), 0701), 0);
    EXPECT_EQ(PrivateDirectory(parent.path()), std::nullopt) << "open to others";
    // Back to a good mode, or the ownership and link checks below would be refused for the mode
    // instead.
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);

    // Only root may give a directory away, so other users skip this step. The mode stays 0700,
    // leaving the owner as the sole reason.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_EQ(PrivateDirectory(parent.path()), std::nullopt) << "belongs to another user";
        ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    }

    ASSERT_EQ(::rename(dir.c_str(), (parent / "elsewhere").c_str()), 0);
    // The relative target is resolved from the link's own directory, so it reaches the directory
    // just renamed. That one is 0700 and the caller's, so a check that followed the link would
    // accept it.
    ASSERT_EQ(::symlink("elsewhere", dir.c_str()), 0);
    EXPECT_EQ(PrivateDirectory(parent.path()), std::nullopt)
        << "a symbolic link, even to a good directory of the caller's, is refused";
    ASSERT_EQ(::unlink(dir.c_str()), 0);

    // Mode 0600 has no bits for group or others, so the refusal must come from the file type.
    testsupport::WriteFile(dir, "", 0600);
    EXPECT_EQ(PrivateDirectory(parent.path()), std::nullopt) << "a file in its place";
}

// Why the live directory was refused; none when it was entered.
std::optional<std::string> Refusal(const common::Result<void>& entered) {
    if (entered) return std::nullopt;
    return entered.error().text();
}

// The live and permanent directories of one start of the program, in a scratch directory.
class LiveDirectory : public ::testing::Test {
protected:
    // Only the runtime directory is made here. The live and permanent ones are left out, so that
    // each test decides whether they exist and in what state.
    LiveDirectory() { ::mkdir(run_.c_str(), 0700); }
    std::string Cwd() const { return std::filesystem::current_path().string(); }

    // Members are initialised in this order and destroyed in reverse: the paths need root_, the
    // variables need the paths, and root_ goes last.
    TempDir root_;
    const std::string run_ = root_ / "run";
    const std::string live_ = root_ / "run/tendrel";
    const std::string envarc_ = root_ / "config/tendrel";
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", run_.c_str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
    testsupport::ScopedCwd cwd_{root_.path()};
};

TEST_F(LiveDirectory, IsMadeSeededFromThePermanentTableAndEntered) {
    std::filesystem::create_directories(envarc_);
    testsupport::WriteFile(envarc_ + "/services.ini", "[Kept]\nCommand=k\n");

    EXPECT_EQ(Refusal(EnterLiveDirectory("services.ini")), std::nullopt);
    EXPECT_EQ(Cwd(), live_);
    struct stat st {};
    ASSERT_EQ(::lstat(live_.c_str(), &st), 0);
    // 07777 also covers the set-ID and sticky bits, which 0777 would let pass unnoticed.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testsupport::ReadFile(live_ + "/services.ini"), "[Kept]\nCommand=k\n");

    // A live table of its own is never replaced by the permanent one.
    testsupport::WriteFile(live_ + "/services.ini", "[Live]\n");
    ::chdir(root_.path().c_str());
    // The chdir back to the scratch root makes the later Cwd check prove that this second call
    // entered the directory, not that the first one did.
    EXPECT_EQ(Refusal(EnterLiveDirectory("services.ini")), std::nullopt);
    EXPECT_EQ(testsupport::ReadFile(live_ + "/services.ini"), "[Live]\n");
    EXPECT_EQ(Cwd(), live_);
}

TEST_F(LiveDirectory, MakesThePermanentDirectoryForTheFirstSave) {
    EXPECT_EQ(Refusal(EnterLiveDirectory("services.ini")), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(envarc_));
    // With no permanent table to copy, the start succeeds without leaving an empty live table.
    EXPECT_FALSE(testsupport::PathExists(live_ + "/services.ini"));
}

TEST_F(LiveDirectory, AnUntrustworthyOneIsRefusedAndNothingIsTouched) {
    std::filesystem::create_directories(envarc_);
    // A permanent table must exist here, or the checks that nothing was copied would pass for want
    // of anything to copy.
    testsupport::WriteFile(envarc_ + "/services.ini", "[Kept]\n");
    const std::string elsewhere = root_ / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0700);
    const struct {
        const char* trap;
        std::function<void()> plant;
        std::string reason;
    } cases[] = {
        {"a link planted in its place, even to a good directory",
         [&] { ::symlink(elsewhere.c_str(), live_.c_str()); }, "it is a symbolic link"},
        {"a file in its place", [&] { testsupport::WriteFile(live_, "", 0600); },
         "it is not a directory"},
        {"open to the group", [&] { ::mkdir(live_.c_str(), 0750); },
         "it is open to other users (mode 0750); chmod 700 " + live_ + " closes it"},
        {"open to others", [&] { ::mkdir(live_.c_str(), 0703); },
         "it is open to other users (mode 0703); chmod 700 " + live_ + " closes it"},
        {"open to all, as a umask of 022 makes it", [&] { ::mkdir(live_.c_str(), 0755); },
         "it is open to other users (mode 0755); chmod 700 " + live_ + " closes it"},
        {"no runtime directory to make it in", [&] { ::rmdir(run_.c_str()); },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        // Clears what the previous case planted; for a link it removes the link and not its
        // target. It also leaves run_ empty, which the rmdir of the last case needs.
        std::filesystem::remove_all(live_);
        ::mkdir(run_.c_str(), 0700);
        {
            // Without this, a umask of 022 would turn the planted 0703 into 0701 and the expected
            // text would not match. The block ends before the call under test, so that call runs
            // with the usual umask.
            const testsupport::ScopedUmask open(0);
            c.plant();
        }
        EXPECT_EQ(Refusal(EnterLiveDirectory("services.ini")),
                  "cannot use " + live_ + " as the live service directory: " + c.reason);
        EXPECT_EQ(Cwd(), root_.path());
        // Looks behind the planted link: a table here would mean that the seeding had followed it.
        EXPECT_FALSE(testsupport::PathExists(elsewhere + "/services.ini"));
        std::error_code ignored;
        // The overload with an error code answers false for a path that cannot be examined, where
        // the other could throw and end the loop.
        EXPECT_FALSE(std::filesystem::exists(live_ + "/services.ini", ignored));
    }

    if (::geteuid() == 0) {
        ::mkdir(run_.c_str(), 0700);
        // The last case removed run_, hence the mkdir before this one. Mode 0700 keeps ownership
        // the only thing wrong.
        ASSERT_EQ(::mkdir(live_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(live_.c_str(), 65534, 65534), 0);
        EXPECT_EQ(Refusal(EnterLiveDirectory("services.ini")),
                  "cannot use " + live_ +
                      " as the live service directory: it belongs to another user (uid 65534)");
        EXPECT_EQ(Cwd(), root_.path());
        EXPECT_FALSE(testsupport::PathExists(live_ + "/services.ini"));
    }
}

// Starting on an empty table would let the next Save overwrite the permanent one.
TEST_F(LiveDirectory, APermanentTableThatCannotBeCopiedStopsTheStart) {
    std::filesystem::create_directories(envarc_);
    // A FIFO exists under the right name but is no regular file, and unlike a file without read
    // permission it stops root as well. A copy that simply opened it for reading would wait for a
    // writer and hang the test.
    ASSERT_EQ(::mkfifo((envarc_ + "/services.ini").c_str(), 0600), 0);
    EXPECT_EQ(Refusal(EnterLiveDirectory("services.ini")),
              "cannot copy " + envarc_ + "/services.ini to " + live_ + "/services.ini");
    EXPECT_EQ(Cwd(), root_.path());
    // A partial table left here would count as the live one at the next start and never be
    // replaced by the permanent one.
    EXPECT_FALSE(testsupport::PathExists(live_ + "/services.ini"));
}

// Another user's /tmp/tendrel-UID, closed to the caller, cannot even be opened: the refusal
// says whose it is rather than "Permission denied". /tmp is a private tmpfs in a child with
// its own mount namespace, which then becomes the user "nobody".
TEST(LiveDirectoryOfAnother, TheRefusalSaysItBelongsToAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user";
    // Leaving the mount namespace and the root user cannot be undone in the test process, so a
    // child does both and hands back its result as text. The prefix "skip: " tells the parent that
    // the setting could not be arranged.
    const auto outcome = testsupport::RunInChild([] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            return std::string("skip: no private mount namespace here");
        }
        constexpr uid_t kNobody = 65534;
        const std::string live = "/tmp/tendrel-" + std::to_string(kNobody);
        // Made while still root, so it belongs to uid 0 although its name carries the uid of
        // nobody. Without XDG_RUNTIME_DIR, this is the path the child will fall back to.
        if (::mkdir(live.c_str(), 0700) != 0) return std::string("cannot make ") + live;
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
        // The user changes last: once root is given up, the groups can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            return std::string("skip: cannot become nobody");
        }
        return Refusal(EnterLiveDirectory("services.ini")).value_or("entered");
    });
    // rfind from position 0 tests for the prefix alone. "cannot make ..." lacks it, so that
    // failure reaches the comparison below and is reported.
    if (outcome.output.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.output;
    EXPECT_EQ(outcome.output,
              "cannot use /tmp/tendrel-65534 as the live service directory: it belongs to another "
              "user (uid 0)");
}

}  // namespace
