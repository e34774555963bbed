// Tests of SaveFile: the copy from env: to envarc: under temporary XDG directories, alone
// and racing another Save.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "servicetable/ServiceRecord.h"
#include "support/srvsupport.h"
#include "tests/common/FileHooks.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace {

using namespace srvsupport;
using namespace testsupport;

class SaveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(live_);
        std::filesystem::create_directories(permanent_);
    }

    TempDir tmp_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").c_str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "config").c_str()};
    const std::string live_ = tmp_ / "run/tendrel";
    const std::string permanent_ = tmp_ / "config/tendrel";
};

TEST_F(SaveFileTest, CopiesTheLiveFileOverALongerPermanentOne) {
    WriteFile(live_ + "/services.ini", "[a]\nCommand=x\n");
    WriteFile(permanent_ + "/services.ini", std::string(10000, '#'));
    EXPECT_TRUE(SaveFile("services.ini"));
    EXPECT_EQ(ReadFile(permanent_ + "/services.ini"), "[a]\nCommand=x\n");

    WriteFile(live_ + "/other.ini", "new");
    EXPECT_TRUE(SaveFile("other.ini")) << "a missing permanent copy is created";
    EXPECT_EQ(ReadFile(permanent_ + "/other.ini"), "new");
}

TEST_F(SaveFileTest, WithoutALiveFileNothingIsTouched) {
    WriteFile(permanent_ + "/services.ini", "old");
    EXPECT_FALSE(SaveFile("services.ini")) << "no live file";
    std::filesystem::create_directory(live_ + "/services.ini");
    EXPECT_FALSE(SaveFile("services.ini")) << "a directory in the live file's place";
    EXPECT_EQ(ReadFile(permanent_ + "/services.ini"), "old");
    EXPECT_FALSE(SaveFile("absent.ini"));
    EXPECT_FALSE(PathExists(permanent_ + "/absent.ini"));
}

TEST_F(SaveFileTest, AnUnwritablePermanentPlaceGivesFalse) {
    WriteFile(live_ + "/services.ini", "new");
    std::filesystem::create_directory(permanent_ + "/services.ini");
    EXPECT_FALSE(SaveFile("services.ini")) << "a directory in the target's place";
    EXPECT_TRUE(std::filesystem::is_directory(permanent_ + "/services.ini"));

    std::filesystem::remove_all(permanent_);
    EXPECT_FALSE(SaveFile("services.ini")) << "envarc: does not exist and is not made";
    EXPECT_FALSE(PathExists(permanent_));

    WriteFile(permanent_, "a file where the directory should be");
    EXPECT_FALSE(SaveFile("services.ini"));
}

TEST_F(SaveFileTest, AFailedWriteLeavesTheOldPermanentCopyWhole) {
    WriteFile(live_ + "/services.ini", std::string(64 * 1024, 'n'));
    WriteFile(permanent_ + "/services.ini", "old content");
    // Files may grow to 1000 bytes in this child: the copy fails part-way through.
    Child child([&] {
        if (!testsupport::LimitFileSize(1000)) ::_exit(2);
        ::_exit(SaveFile("services.ini") ? 1 : 0);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "SaveFile must give false";
    EXPECT_EQ(ReadFile(permanent_ + "/services.ini"), "old content");
    for (const auto& entry : std::filesystem::directory_iterator(permanent_)) {
        EXPECT_EQ(entry.path().filename(), "services.ini") << "left behind: " << entry.path();
    }
}

TEST_F(SaveFileTest, AssignsAreRecognisedInAnyCaseByTheFileOperations) {
    WriteFile(live_ + "/services.ini", "x");
    EXPECT_TRUE(FileExists("ENV:services.ini"));
    EXPECT_TRUE(DirectoryExists("Env:"));
    EXPECT_TRUE(DirectoryExists("envarc:"));
    EXPECT_TRUE(CopyFile("env:services.ini", "EnvArc:copy.ini"));
    EXPECT_EQ(ReadFile(permanent_ + "/copy.ini"), "x");
}

// A FIFO in the permanent copy's place (or behind a link there) is not replaced.
TEST_F(SaveFileTest, APermanentPlaceThatIsNoOrdinaryFileGivesFalse) {
    WriteFile(live_ + "/services.ini", "new");
    for (const bool throughLink : {false, true}) {
        std::filesystem::remove_all(permanent_);
        std::filesystem::create_directories(permanent_);
        const std::string fifo = permanent_ + (throughLink ? "/fifo" : "/services.ini");
        ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Fifo, fifo));
        if (throughLink) {
            ASSERT_EQ(::symlink("fifo", (permanent_ + "/services.ini").c_str()), 0);
        }
        EXPECT_FALSE(SaveFile("services.ini")) << (throughLink ? "behind a link" : "directly");
        EXPECT_EQ(testsupport::KindOf(fifo), S_IFIFO);
        EXPECT_EQ(testsupport::ListDir(permanent_).size(), throughLink ? 2u : 1u);
    }
}

// Temporary files that an earlier copy left in envarc: when its process died are removed
// by the next copy; a user's file of a similar name stays.
TEST_F(SaveFileTest, StaleTemporariesOfThePermanentCopyAreRemoved) {
    WriteFile(live_ + "/services.ini", "new");
    for (const std::string name : {".services.ini.tendrel-tmp-Ab12Cd", ".services.ini.backup"}) {
        WriteFile(permanent_ + "/" + name, "partial");
        testsupport::SetAge(permanent_ + "/" + name, 60);
    }
    EXPECT_TRUE(SaveFile("services.ini"));
    EXPECT_EQ(testsupport::ListDir(permanent_),
              (std::vector<std::string>{".services.ini.backup", "services.ini"}));
}

// What a failed copy tells: which file, and the system's reason.
TEST_F(SaveFileTest, AFailedCopySaysWhichFileAndWhy) {
    const std::string live = live_ + "/services.ini";
    const std::string permanent = permanent_ + "/services.ini";
    const struct {
        const char* trap;
        std::function<void()> plant;
        std::string why;
    } cases[] = {
        {"no live table", [] {}, "cannot read " + live + ": No such file or directory"},
        {"a directory in the live table's place", [&] { std::filesystem::create_directory(live); },
         "cannot read " + live + ": Is a directory"},
        {"a file in the permanent directory's place",
         [&] {
             WriteFile(live, "new");
             std::filesystem::remove_all(permanent_);
             WriteFile(permanent_, "");
         },
         "cannot write " + permanent + ": Not a directory"},
        {"no permanent directory",
         [&] {
             WriteFile(live, "new");
             std::filesystem::remove_all(permanent_);
         },
         "cannot write " + permanent + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        std::filesystem::remove_all(live);
        std::filesystem::remove_all(permanent_);
        std::filesystem::create_directories(permanent_);
        c.plant();
        const auto saved = SaveFile("services.ini");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), c.why);
    }
}

// The writes of one Use and its Save, as the window makes them.
common::Result<void> UseAndSave(servicetable::TIniFile& store, const std::string& name) {
    servicetable::StoreRecord(store, {name, "/opt/" + name + "/", "run", "", false, false});
    return SaveFile("services.ini");
}

// Two Saves at once: a copy that read the live table before the other Save's rewrite must
// not finish after the other Save's copy. The other Save comes while this copy's read of
// the table waits (a fanotify permission event holds it), and goes as far as it can: to
// its end, or to the lock that this copy holds.
TEST_F(SaveFileTest, ACopyOfAnOlderTableNeverFinishesLast) {
    const std::string table = live_ + "/services.ini";
    WriteFile(table, "");
    int go[2];
    int loaded[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(loaded), 0);
    // The other window, with its table loaded before anything happens: its read must not
    // be the one the hook below waits for.
    Child other([&] {
        servicetable::TIniFile store(table);
        if (::write(loaded[1], "l", 1) != 1) ::_exit(3);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(3);
        ::_exit(UseAndSave(store, "Other") ? 0 : 1);
    });
    ::close(go[0]);
    ::close(loaded[1]);
    char c;
    ASSERT_EQ(::read(loaded[0], &c, 1), 1);
    ::close(loaded[0]);
    servicetable::TIniFile store(table);
    servicetable::StoreRecord(store, {"Mine", "/opt/Mine/", "run", "", false, false});
    testsupport::OnAccess during(table, testsupport::Access::Read, 1, [&] {
        if (::write(go[1], "g", 1) != 1) return;
        testsupport::WaitUntil([&] {
            return !testsupport::IsAlive(other.pid()) || testsupport::WaitsForLock(other.pid());
        });
    });
    if (during.error() != 0) GTEST_SKIP() << "no fanotify here: " << std::strerror(during.error());
    EXPECT_TRUE(SaveFile("services.ini"));
    ASSERT_TRUE(during.done()) << "the copy did not read the live table";
    const int status = other.wait();
    ::close(go[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string live = ReadFile(table);
    EXPECT_NE(live.find("[Mine]"), std::string::npos) << live;
    EXPECT_NE(live.find("[Other]"), std::string::npos) << live;
    EXPECT_EQ(ReadFile(permanent_ + "/services.ini"), live);
}

// Two processes, each with a store of its own, Use and Save at the same moment, many times
// over: after each round the permanent copy is the live table.
TEST_F(SaveFileTest, ConcurrentSavesLeaveThePermanentCopyEqualToTheLiveTable) {
    constexpr int kRounds = 300;
    const std::string table = live_ + "/services.ini";
    WriteFile(table, "");
    struct Saver {
        int go[2];
        int done[2];
        std::optional<Child> process;
    };
    Saver savers[2];
    for (int i = 0; i < 2; ++i) {
        Saver& saver = savers[i];
        ASSERT_EQ(::pipe(saver.go), 0);
        ASSERT_EQ(::pipe(saver.done), 0);
        saver.process.emplace([&, i] {
            servicetable::TIniFile store(table);
            char c;
            // Each child holds the write ends too, so no end of file comes: 'q' ends it.
            for (int round = 0; ::read(saver.go[0], &c, 1) == 1 && c == 'g'; ++round) {
                const std::string name = "S" + std::to_string(i) + "-" + std::to_string(round);
                const char result = UseAndSave(store, name) ? 'y' : 'n';
                if (::write(saver.done[1], &result, 1) != 1) ::_exit(3);
            }
            ::_exit(0);
        });
        ::close(saver.go[0]);
        ::close(saver.done[1]);
    }
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (Saver& saver : savers) ASSERT_EQ(::write(saver.go[1], "g", 1), 1);
        for (Saver& saver : savers) {
            char result = 0;
            ASSERT_EQ(::read(saver.done[0], &result, 1), 1);
            ASSERT_EQ(result, 'y') << "a Save failed in round " << round;
        }
        if (ReadFile(permanent_ + "/services.ini") != ReadFile(table)) ++stale;
    }
    for (Saver& saver : savers) {
        ASSERT_EQ(::write(saver.go[1], "q", 1), 1);
        ::close(saver.go[1]);
        saver.process->wait();
        ::close(saver.done[0]);
    }
    EXPECT_EQ(stale, 0) << "rounds that left an older permanent copy, of " << kRounds;
    EXPECT_NE(ReadFile(table).find("[S1-" + std::to_string(kRounds - 1) + "]"), std::string::npos);
}

// The /tmp fallback of env:, refused when someone else owns it. /tmp is replaced by a
// private tmpfs in a child with its own mount namespace, so the real /tmp is not touched.
TEST(SaveFile, ARefusedTmpFallbackGivesFalse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and chown";
    Child child([] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            ::_exit(77);
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
        const std::string live = "/tmp/tendrel-0";
        if (::mkdir(live.c_str(), 0700) != 0 || ::mkdir("/tmp/config", 0700) != 0 ||
            ::mkdir("/tmp/config/tendrel", 0700) != 0) {
            ::_exit(3);
        }
        WriteFile(live + "/services.ini", "x");
        if (::chown(live.c_str(), 65534, 65534) != 0) ::_exit(3);
        if (SaveFile("services.ini")) ::_exit(1);
        if (::chown(live.c_str(), 0, 0) != 0) ::_exit(3);
        if (!SaveFile("services.ini")) ::_exit(2);
        ::_exit(0);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_NE(WEXITSTATUS(status), 1) << "env: owned by another user was used";
    EXPECT_NE(WEXITSTATUS(status), 2) << "env: of the caller's own was refused";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
