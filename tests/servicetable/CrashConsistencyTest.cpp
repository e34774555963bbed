// Crash consistency of the store's rewrites: a child process rewrites a large table in a
// loop and is killed with SIGKILL at random moments. After every kill the file must load
// whole, as the table before or after the rewrite that was under way, and no temporary
// file may be left once a store has opened the file again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "TIniFile.h"
#include "TestFiles.h"

namespace servicetable {
namespace {

const std::string kFile = "services.ini";
constexpr int kKills = 30;
constexpr int kServices = 5000;
constexpr size_t kPayload = 3 << 20;

// A table of 5,000 service records and one record with a 3 MB value: the writer flips
// that value between all 'a' and all 'b', so the two files it can leave differ in
// megabytes and a torn one cannot pass for either.
std::string TableBytes(char payload) {
    std::string text;
    for (int i = 0; i < kServices; ++i) {
        const std::string name = "Service" + std::to_string(i);
        text += "[" + name + "]\nDisplayName=" + name + "\nPath=Work:" + name +
                "/\nCommand=" + name + "d\nArgs=-q -t 60\nCDToPath=1\nAutoStart=0\n\n";
    }
    text += "[Big]\nPayload=" + std::string(kPayload, payload) + "\n";
    return text;
}

void SleepFor(long nanoseconds) {
    timespec left{nanoseconds / 1000000000, nanoseconds % 1000000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The writer: loads the table, says so on `ready`, then rewrites it for ever.
[[noreturn]] void RewriteForever(int ready, bool unnamedFiles) {
    if (!unnamedFiles && !testfiles::RefuseUnnamedFiles()) ::_exit(3);
    try {
        TIniFile ini(kFile);
        if (::write(ready, "r", 1) != 1) ::_exit(4);
        for (char c = 'b';; c = c == 'a' ? 'b' : 'a') {
            ini.WriteString("Big", "Payload", std::string(kPayload, c));
        }
    } catch (...) {
        ::_exit(5);
    }
}

// A writer process, killed and reaped at the end of the scope at the latest.
class Writer {
public:
    explicit Writer(bool unnamedFiles) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) testfiles::Fail("pipe");
        pid_ = ::fork();
        if (pid_ < 0) testfiles::Fail("fork");
        if (pid_ == 0) {
            ::close(fds[0]);
            RewriteForever(fds[1], unnamedFiles);
        }
        ::close(fds[1]);
        char c = 0;
        ssize_t n;
        do {
            n = ::read(fds[0], &c, 1);
        } while (n < 0 && errno == EINTR);
        ::close(fds[0]);
        ready_ = n == 1;
    }
    ~Writer() { Kill(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool ready() const { return ready_; }
    // Kills the writer and gives its wait status.
    int Kill() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    int status_ = 0;
};

class CrashConsistency : public testing::TestWithParam<bool> {};

TEST_P(CrashConsistency, KilledRewritesLeaveTheOldOrTheNewTableAndNoTemporaryFile) {
    const bool unnamedFiles = GetParam();
    testfiles::TempDir dir;
    testfiles::ChangeDir cd(dir.path());
    if (unnamedFiles && !testfiles::SupportsUnnamedFiles(dir.path())) {
        GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    }
    const std::string a = TableBytes('a');
    const std::string b = TableBytes('b');
    // Both are in the form a rewrite gives, so the file can be compared byte for byte.
    ASSERT_EQ(IniDocument::Parse(a).Serialize(), a);
    ASSERT_EQ(IniDocument::Parse(b).Serialize(), b);
    const std::vector<IniSection> tableA = IniDocument::Parse(a).Sections();
    const std::vector<IniSection> tableB = IniDocument::Parse(b).Sections();
    testfiles::WriteFile(kFile, a);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Up to a tenth of a second: several rewrites of the 3.6 MB file, so the kills land
    // anywhere in them.
    std::uniform_int_distribution<long> delay(0, 100000000);

    int leftBehind = 0;
    int sawA = 0;
    int sawB = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        Writer writer(unnamedFiles);
        ASSERT_TRUE(writer.ready()) << "the writer did not start";
        SleepFor(delay(random));
        const int status = writer.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself, status " << status;

        // What the crash left, before anything tidies up.
        for (const std::string& name : testfiles::ListDir(dir.path())) {
            if (name == kFile) continue;
            ++leftBehind;
            EXPECT_TRUE(name.rfind(".services.ini.tendrel-tmp-", 0) == 0) << name;
            // An unnamed file gets its name only once it is whole, just before the rename:
            // a kill between the two leaves a complete new table under that name.
            if (unnamedFiles) {
                const std::string bytes = testfiles::ReadFile(name);
                EXPECT_TRUE(bytes == a || bytes == b)
                    << name << " holds " << bytes.size() << " bytes, not a whole table";
            }
        }
        const std::string bytes = testfiles::ReadFile(kFile);
        ASSERT_TRUE(bytes == a || bytes == b) << "torn file of " << bytes.size() << " bytes";
        (bytes == a ? sawA : sawB) += 1;

        // A process start is known to the clock tick (10 ms); a temporary file touched in
        // the last tick before the loading process started could pass for a live writer's.
        SleepFor(20000000);
        const auto outcome = testfiles::RunInChild([&] {
            const TIniFile ini(kFile);
            const auto& sections = ini.Document().Sections();
            std::string result = sections == tableA ? "a" : sections == tableB ? "b" : "torn";
            for (const std::string& name : testfiles::ListDir(dir.path())) {
                if (name != kFile) result += " " + name;
            }
            return result;
        });
        ASSERT_EQ(outcome.output, bytes == a ? "a" : "b");
        // The next writer starts from the table that is there.
        testfiles::WriteFile(kFile, a);
    }
    std::cout << "[          ] " << kKills << " kills: " << sawA << " left the old table, " << sawB
              << " the new one; " << leftBehind << " left a temporary file\n";
    EXPECT_EQ(sawA + sawB, kKills);
    if (!unnamedFiles) {
        // Named from the start, the temporary file exists for most of every rewrite, so
        // some kills must have caught one: the cleanup was put to the test.
        EXPECT_GT(leftBehind, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, CrashConsistency, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace servicetable
