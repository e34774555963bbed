// Crash consistency of the store's rewrites: a child process rewrites a large table in a
// loop and is killed with SIGKILL at random moments. After every kill the file must load
// whole, as the table before or after the rewrite that was under way, and no temporary
// file may be left once a store has opened the file again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "servicetable/TIniFile.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace servicetable {
namespace {

const std::string kTableFile = "services.ini";
constexpr int kKills = 30;
constexpr int kServices = 2000;
constexpr size_t kPayload = 3 << 20;

// A table of 2,000 service records and one record with a 3 MB value: the writer flips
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

// The writer: loads the table, says so on `events` ("r"), then rewrites it for ever,
// saying so after every rewrite ("w").
[[noreturn]] void RewriteForever(int events, bool unnamedFiles) {
    if (!unnamedFiles && !testsupport::RefuseUnnamedFiles()) ::_exit(3);
    try {
        TIniFile ini(kTableFile);
        if (::write(events, "r", 1) != 1) ::_exit(4);
        for (char c = 'b';; c = c == 'a' ? 'b' : 'a') {
            ini.WriteString("Big", "Payload", std::string(kPayload, c));
            if (::write(events, "w", 1) != 1) ::_exit(4);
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
        if (::pipe2(fds, O_CLOEXEC) != 0) testsupport::Fail("pipe");
        pid_ = ::fork();
        if (pid_ < 0) testsupport::Fail("fork");
        if (pid_ == 0) {
            ::close(fds[0]);
            RewriteForever(fds[1], unnamedFiles);
        }
        ::close(fds[1]);
        events_ = fds[0];
    }
    ~Writer() {
        Kill();
        ::close(events_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Waits until the writer has loaded the table (the first event) or finished another
    // rewrite (each later one). False when it ended instead.
    bool Await(int events) {
        for (int i = 0; i < events; ++i) {
            char c = 0;
            ssize_t n;
            do {
                n = ::read(events_, &c, 1);
            } while (n < 0 && errno == EINTR);
            if (n != 1) return false;
        }
        return true;
    }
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
    int events_ = -1;
    int status_ = 0;
};

long NanosecondsSince(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

class CrashConsistency : public testing::TestWithParam<bool> {};

TEST_P(CrashConsistency, KilledRewritesLeaveTheOldOrTheNewTableAndNoTemporaryFile) {
    const bool unnamedFiles = GetParam();
    testsupport::TempDir dir;
    testsupport::ScopedCwd cd(dir.path());
    if (unnamedFiles && !testsupport::SupportsUnnamedFiles(dir.path())) {
        GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    }
    const std::string a = TableBytes('a');
    const std::string b = TableBytes('b');
    // Both are in the form a rewrite gives, so the file can be compared byte for byte.
    ASSERT_EQ(IniDocument::Parse(a).Serialize(), a);
    ASSERT_EQ(IniDocument::Parse(b).Serialize(), b);
    const std::vector<IniSection> tableA = IniDocument::Parse(a).Sections();
    const std::vector<IniSection> tableB = IniDocument::Parse(b).Sections();
    testsupport::WriteFile(kTableFile, a);

    // How long one rewrite takes here: the kills are spread over that span, so they land
    // anywhere in a rewrite, however fast this machine and this build are.
    long period = 0;
    {
        Writer writer(unnamedFiles);
        ASSERT_TRUE(writer.Await(2)) << "the writer did not start";
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        ASSERT_TRUE(writer.Await(2));
        period = NanosecondsSince(start) / 2;
    }
    testsupport::WriteFile(kTableFile, a);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", one rewrite in " << period << " ns");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, period);
    std::uniform_int_distribution<int> finished(1, 2);

    int leftBehind = 0;
    int sawA = 0;
    int sawB = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        Writer writer(unnamedFiles);
        // Loaded, and one or two rewrites done (the first after a start is slower than
        // the rest): then a kill at a random moment of the next.
        ASSERT_TRUE(writer.Await(1 + finished(random))) << "the writer did not start";
        if (!unnamedFiles && kill % 3 == 2) {
            // Every third kill of a writer with named temporary files comes as soon as one
            // is seen, so that the cleanup after a crash is surely put to the test.
            timespec start{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            while (testsupport::ListDir(dir.path()).size() < 2 &&
                   NanosecondsSince(start) < 10 * period) {
            }
        } else {
            SleepFor(delay(random));
        }
        const int status = writer.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself, status " << status;

        // What the crash left, before anything tidies up.
        for (const std::string& name : testsupport::ListDir(dir.path())) {
            if (name == kTableFile) continue;
            ++leftBehind;
            EXPECT_TRUE(name.rfind(".services.ini.tendrel-tmp-", 0) == 0) << name;
            // An unnamed file gets its name only once it is whole, just before the rename:
            // a kill between the two leaves a complete new table under that name.
            if (unnamedFiles) {
                const std::string bytes = testsupport::ReadFile(name);
                EXPECT_TRUE(bytes == a || bytes == b)
                    << name << " holds " << bytes.size() << " bytes, not a whole table";
            }
        }
        const std::string bytes = testsupport::ReadFile(kTableFile);
        ASSERT_TRUE(bytes == a || bytes == b) << "torn file of " << bytes.size() << " bytes";
        (bytes == a ? sawA : sawB) += 1;

        // A process start is known to the clock tick (10 ms); a temporary file touched in
        // the last tick before the loading process started could pass for a live writer's.
        SleepFor(20000000);
        const auto outcome = testsupport::RunInChild([&] {
            const TIniFile ini(kTableFile);
            const auto& sections = ini.Document().Sections();
            std::string result = sections == tableA ? "a" : sections == tableB ? "b" : "torn";
            for (const std::string& name : testsupport::ListDir(dir.path())) {
                if (name != kTableFile) result += " " + name;
            }
            return result;
        });
        ASSERT_EQ(outcome.output, bytes == a ? "a" : "b");
        // Every writer starts from table a.
        testsupport::WriteFile(kTableFile, a);
    }
    std::cout << "[          ] " << kKills << " kills: " << sawA << " left table a, " << sawB
              << " table b; " << leftBehind << " left a temporary file\n";
    EXPECT_EQ(sawA + sawB, kKills);
    if (!unnamedFiles) {
        EXPECT_GT(leftBehind, 0) << "no kill caught a temporary file";
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, CrashConsistency, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace servicetable
