// Tests of SaveFile: the copy from env: to envarc: under temporary XDG directories.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/srvsupport.h"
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
