// Tests of what outlives a service's run: the file names, the end record and its texts,
// the last line of output, and the log's writer and readers on real files.
#include "supervise/ServiceLife.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fileio/UniqueFd.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Results.h"

namespace {

using namespace supervision;
using namespace testsupport;

// ---- File names

TEST(SafeFileName, EncodesWhatAFileNameCannotHold) {
    const struct {
        std::string section;
        std::string name;
    } cases[] = {
        {"Ticker", "Ticker"},
        {"Backup daemon", "Backup daemon"},
        {"a/b", "a%2Fb"},
        {"/", "%2F"},
        {"50%", "50%25"},
        {"%", "%25"},  // not "%", which is the empty name's
        {"", "%"},
        {".hidden", "%2Ehidden"},
        {".", "%2E"},
        {"..", "%2E."},
        {"a.b.", "a.b."},            // only a leading dot is encoded
        {"a%2Fb", "a%252Fb"},        // differs from "a/b" only by an encoding
        {"%2E", "%252E"},            // and from "."
        {"Ünïcode ✓", "Ünïcode ✓"},  // bytes above 127 stay
        {"tab\there", "tab\there"},  // a file name may hold a tab
        {std::string("nul\0", 4), "nul%00"},
        {"line\nbreak\r", "line%0Abreak%0D"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.section), c.name) << c.section;
}

TEST(SafeFileName, NoTwoNamesMeet) {
    // Every name of up to three bytes from the bytes that the encoding plays with.
    const std::string alphabet = "/%.2FEa5";
    std::vector<std::string> names{""};
    for (std::size_t length = 1, first = 0; length <= 3; ++length) {
        const std::size_t last = names.size();
        for (std::size_t i = first; i < last; ++i) {
            for (const char c : alphabet) names.push_back(names[i] + c);
        }
        first = last;
    }
    std::map<std::string, std::string> seen;
    for (const std::string& name : names) {
        const std::string file = SafeFileName(name);
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_NE(file, ".");
        EXPECT_NE(file, "..");
        EXPECT_FALSE(file.empty());
        const auto [at, fresh] = seen.emplace(file, name);
        EXPECT_TRUE(fresh) << "\"" << name << "\" and \"" << at->second << "\" both give " << file;
    }
}

TEST(SafeFileName, CutsALongNameAndKeepsItDistinct) {
    const std::string long300(300, 'x');
    const std::string other300 = std::string(299, 'x') + "y";
    const std::string name = SafeFileName(long300);
    EXPECT_LE(name.size() + std::string(".log.1").size(), 255u);
    ASSERT_GE(name.size(), 18u);
    EXPECT_EQ(name.substr(name.size() - 18, 2), "%~");
    for (const char c : name.substr(name.size() - 16)) {
        EXPECT_NE(std::string("0123456789abcdef").find(c), std::string::npos) << name;
    }
    EXPECT_NE(SafeFileName(other300), name);

    // Up to 249 bytes a name stays whole; one more, and it is cut.
    EXPECT_EQ(SafeFileName(std::string(249, 'x')), std::string(249, 'x'));
    EXPECT_EQ(SafeFileName(std::string(250, 'x')).substr(231, 2), "%~");

    // Neither an escape nor a UTF-8 sequence is cut in half.
    for (std::size_t shift = 0; shift < 3; ++shift) {
        const std::string slashes = std::string(shift, 'x') + std::string(200, '/');
        const std::string cut = SafeFileName(slashes);
        const std::string kept = cut.substr(0, cut.size() - 18);
        EXPECT_EQ((kept.size() - shift) % 3, 0u) << shift;
        EXPECT_EQ(kept.substr(kept.size() - 3), "%2F") << shift;
    }
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "€";  // three bytes each
    const std::string cutEuros = SafeFileName(euros);
    EXPECT_EQ((cutEuros.size() - 18) % 3, 0u);
}

TEST(ServicePaths, FollowTheBaseDirectories) {
    const TempDir home;
    {
        const ScopedEnv state("XDG_STATE_HOME", "/state/here");
        EXPECT_EQ(LogDirectory(), "/state/here/tendrel/log/");
        EXPECT_EQ(LogPathOf("a/b"), "/state/here/tendrel/log/a%2Fb.log");
        EXPECT_EQ(RotatedLogPath(*LogPathOf("a/b")), "/state/here/tendrel/log/a%2Fb.log.1");
    }
    {
        // A relative XDG_STATE_HOME does not count.
        const ScopedEnv state("XDG_STATE_HOME", "relative");
        const ScopedEnv homeVar("HOME", home.path().c_str());
        EXPECT_EQ(LogDirectory(), home.path() + "/.local/state/tendrel/log/");
    }
    {
        const ScopedEnv state("XDG_STATE_HOME", nullptr);
        const ScopedEnv homeVar("HOME", nullptr);
        EXPECT_EQ(LogDirectory(), std::nullopt);
        EXPECT_EQ(LogPathOf("Ticker"), std::nullopt);
    }
    const TempDir runtime;
    const ScopedEnv runtimeVar("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(EndRecordPathOf(".."), runtime.path() + "/tendrel/ends/%2E.");
}

// ---- The end record

ServiceEnd SampleEnd() {
    ServiceEnd end;
    end.section = "Ticker";
    end.pid = 4242;
    end.startedAt = 1714575783000000000;
    end.endedAt = 1714575784500000000;
    end.exitStatus = 3;
    end.lastLine = "fatal: config missing";
    return end;
}

TEST(ServiceEndRecord, RoundTripsEveryField) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) {
        if (b != '\n') everyByte += static_cast<char>(b);
    }
    std::vector<ServiceEnd> ends;
    ends.push_back(SampleEnd());
    ServiceEnd killed = SampleEnd();
    killed.exitStatus = 0;
    killed.signal = 9;
    killed.lastLine.clear();
    ends.push_back(killed);
    ServiceEnd stopped = SampleEnd();
    stopped.exitStatus = 0;
    stopped.signal = 15;
    stopped.stopped = true;
    stopped.startedAt = 0;  // unknown
    ends.push_back(stopped);
    ServiceEnd odd = SampleEnd();
    odd.section = "50% a/b=c\r" + everyByte;
    odd.lastLine = "%0A%%=\r" + everyByte;
    odd.exitStatus = 255;
    ends.push_back(odd);
    ServiceEnd empty = SampleEnd();
    empty.section.clear();
    ends.push_back(empty);

    for (const ServiceEnd& end : ends) {
        const std::string text = FormatServiceEnd(end);
        // One line per field after the version line, whatever the bytes.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(ParseServiceEnd(text), end) << text;
    }

    // What the supervisor did about the end: each field on a line of its own, only when set.
    ServiceEnd restarting = SampleEnd();
    restarting.supervisorPid = 4321;
    restarting.supervisorStart = 987654321;
    restarting.restarts = 3;
    restarting.restartAt = SampleEnd().endedAt + 4000000000;
    ServiceEnd gaveUp = restarting;
    gaveUp.restartAt = 0;
    gaveUp.gaveUp = true;
    ServiceEnd cancelled = restarting;
    cancelled.restartCancelled = true;
    ServiceEnd killedAfter = SampleEnd();
    killedAfter.stopped = true;
    killedAfter.exitStatus = 0;
    killedAfter.signal = 9;
    killedAfter.killedAfter = 10;
    const struct {
        ServiceEnd end;
        int lines;
    } judged[] = {{restarting, 11}, {gaveUp, 11}, {cancelled, 12}, {killedAfter, 9}};
    for (const auto& j : judged) {
        const std::string text = FormatServiceEnd(j.end);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), j.lines) << text;
        EXPECT_EQ(ParseServiceEnd(text), j.end) << text;
    }
}

TEST(ServiceEndRecord, RefusesWhatIsNoRecord) {
    const std::string good = FormatServiceEnd(SampleEnd());
    const auto without = [&good](const std::string& key) {
        const std::size_t at = good.find("\n" + key + "=");
        return good.substr(0, at) + good.substr(good.find('\n', at + 1));
    };
    const auto replaced = [&good](const std::string& key, const std::string& value) {
        const std::size_t at = good.find("\n" + key + "=") + key.size() + 2;
        return good.substr(0, at) + value + good.substr(good.find('\n', at));
    };
    const struct {
        std::string text;
        const char* trap;
    } cases[] = {
        {"", "empty"},
        {"tendrel-end 2\n" + good.substr(good.find('\n') + 1), "another version"},
        {without("section"), "no section"},
        {without("pid"), "no pid"},
        {without("ended"), "no end"},
        {without("stopped"), "no stopped"},
        {without("status"), "neither status nor signal"},
        {good + "signal=9\n", "both status and signal"},
        {good + "pid=1\n", "a key twice"},
        {replaced("pid", "0"), "pid 0"},
        {replaced("pid", "12x"), "pid not a number"},
        {replaced("status", "256"), "status out of range"},
        {replaced("started", "-5"), "a negative time"},
        {replaced("stopped", "yes"), "stopped not 0 or 1"},
        {replaced("section", "a%2"), "an escape cut short"},
        {replaced("section", "a%G0"), "an escape without hex digits"},
        {replaced("last", "a%0Ab"), "a last line holding a line break"},
        {good + "no equals sign\n", "a line without a key"},
        {good + "restarts=many\n", "a restart count that is no number"},
        {good + "supervisor=12\n", "a supervisor without its start time"},
        {good + "gave_up=0\n", "a give-up that is not 1"},
        {good + "killed_after=-1\n", "a negative kill time"},
        {good + "restart_at=1\nrestart_at=2\n", "a restart time twice"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseServiceEnd(c.text), std::nullopt) << c.trap;

    // Keys it does not know are passed over, and the last line may be missing.
    EXPECT_EQ(ParseServiceEnd(good + "later=field\n"), SampleEnd());
    ServiceEnd silent = SampleEnd();
    silent.lastLine.clear();
    EXPECT_EQ(ParseServiceEnd(without("last")), silent);
}

TEST(ServiceEndRecord, IsWrittenAtomicallyAndReadBack) {
    const TempDir dir;
    const std::string path = dir / "ends/Ticker";
    ASSERT_EQ(ErrorCode(WriteServiceEnd(path, SampleEnd())), 0);
    EXPECT_EQ(ModeOf(dir / "ends"), 0700u);
    EXPECT_EQ(ReadServiceEndAt(path), SampleEnd());
    // Only the record is there: no temporary file was left beside it.
    EXPECT_EQ(ListDir(dir / "ends"), std::vector<std::string>{"Ticker"});

    ServiceEnd next = SampleEnd();
    next.signal = 9;
    next.exitStatus = 0;
    ASSERT_EQ(ErrorCode(WriteServiceEnd(path, next)), 0);
    EXPECT_EQ(ReadServiceEndAt(path), next);

    EXPECT_EQ(ReadServiceEndAt(dir / "ends/missing"), std::nullopt);
    WriteFile(dir / "ends/garbage", "tendrel-end 1\npid=1\n");
    EXPECT_EQ(ReadServiceEndAt(dir / "ends/garbage"), std::nullopt);
    ASSERT_TRUE(MakeSpecialFile(Special::Fifo, dir / "ends/fifo"));
    EXPECT_EQ(ReadServiceEndAt(dir / "ends/fifo"), std::nullopt);  // and does not hang

    // A section name too long for a file name has its record all the same.
    ServiceEnd longName = SampleEnd();
    longName.section = std::string(300, 'L');
    ASSERT_EQ(ErrorCode(WriteServiceEnd(*EndRecordPathOf(longName.section), longName)), 0);
    EXPECT_EQ(ReadServiceEnd(longName.section), longName);

    // By section, in env:.
    ServiceEnd slashed = SampleEnd();
    slashed.section = "a/b";
    ASSERT_EQ(ErrorCode(WriteServiceEnd(*EndRecordPathOf("a/b"), slashed)), 0);
    EXPECT_EQ(ReadServiceEnd("a/b"), slashed);
    EXPECT_EQ(ReadServiceEnd("a%2Fb"), std::nullopt);
}

// Whatever took the name of the records' directory or of a record gives way to them, and
// a record is never written through a link: a victim's file stays as it was.
TEST(ServiceEndRecord, TakesItsPlaceFromWhatEverSitsThere) {
    const TempDir dir;
    const std::string victim = dir / "victim";
    const std::string ends = dir / "env/ends";
    const std::string path = ends + "/Ticker";
    const struct {
        const char* trap;
        std::function<void()> junk;
    } cases[] = {
        {"a plain file as the directory", [&] { WriteFile(ends, "junk"); }},
        {"a FIFO as the directory", [&] { ASSERT_TRUE(MakeSpecialFile(Special::Fifo, ends)); }},
        {"a link to another directory as the directory",
         [&] {
             std::filesystem::create_directories(dir / "elsewhere");
             std::filesystem::create_directory_symlink(dir / "elsewhere", ends);
         }},
        {"a FIFO as the record",
         [&] {
             std::filesystem::create_directories(ends);
             ASSERT_TRUE(MakeSpecialFile(Special::Fifo, path));
         }},
        {"a link to /dev/zero as the record",
         [&] {
             std::filesystem::create_directories(ends);
             std::filesystem::create_symlink("/dev/zero", path);
         }},
        {"a link to a victim's file as the record",
         [&] {
             std::filesystem::create_directories(ends);
             std::filesystem::create_symlink(victim, path);
         }},
        {"a directory that holds something as the record",
         [&] { std::filesystem::create_directories(path + "/inside"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        std::filesystem::remove_all(dir / "env");
        std::filesystem::remove_all(dir / "elsewhere");
        std::filesystem::create_directories(dir / "env");
        WriteFile(victim, "precious");
        c.junk();
        ASSERT_EQ(ErrorCode(WriteServiceEnd(path, SampleEnd())), 0);
        EXPECT_EQ(ReadServiceEndAt(path), SampleEnd());
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_FALSE(PathExists(dir / "elsewhere/Ticker"));
    }
}

// ---- Texts for people

// 2024-05-01 17:03:04 UTC, in nanoseconds.
constexpr std::int64_t kEnded = 1714582984LL * 1000000000;
constexpr std::int64_t kSecond = 1000000000;

TEST(DescribeEnd, SaysHowWhenAndAfterHowLong) {
    const ScopedEnv tz("TZ", "UTC");
    ::tzset();
    const auto end = [](int status, int signal, bool stopped, std::int64_t ran, std::string last) {
        ServiceEnd e;
        e.section = "Ticker";
        e.pid = 100;
        e.endedAt = kEnded;
        e.startedAt = ran < 0 ? 0 : kEnded - ran;
        e.exitStatus = status;
        e.signal = signal;
        e.stopped = stopped;
        e.lastLine = std::move(last);
        return e;
    };
    const std::int64_t sameDay = kEnded + 3600 * kSecond;
    const struct {
        ServiceEnd end;
        std::int64_t now;
        std::string text;
    } cases[] = {
        {end(3, 0, false, 1 * kSecond, "fatal: config missing"), sameDay,
         "ended 17:03:04 with exit status 3 after 1 s; last output: fatal: config missing"},
        {end(0, 9, false, 1 * kSecond + kSecond / 2, ""), sameDay,
         "ended 17:03:04 killed by signal 9 after 1 s"},
        {end(0, 15, true, 125 * kSecond, ""), sameDay, "stopped 17:03:04 after 2 min 05 s"},
        {end(0, 0, false, 0, "done"), sameDay,
         "ended 17:03:04 with exit status 0 after 0 s; last output: done"},
        {end(1, 0, false, (3 * 3600 + 2 * 60 + 59) * kSecond, ""), sameDay,
         "ended 17:03:04 with exit status 1 after 3 h 02 min"},
        {end(1, 0, false, (2 * 86400 + 3 * 3600) * kSecond, ""), sameDay,
         "ended 17:03:04 with exit status 1 after 2 d 3 h"},
        // Not today: the date too.
        {end(3, 0, false, 5 * kSecond, ""), kEnded + 86400 * kSecond,
         "ended 2024-05-01 17:03:04 with exit status 3 after 5 s"},
        // Start unknown: no duration.
        {end(3, 0, false, -1, ""), sameDay, "ended 17:03:04 with exit status 3"},
        // Control bytes of the output cannot reach a terminal or a tooltip.
        {end(2, 0, false, 1 * kSecond, "a\tb\x1b[31mred\x7f"), sameDay,
         "ended 17:03:04 with exit status 2 after 1 s; last output: a b [31mred"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeEnd(c.end, c.now), c.text);

    // What the supervisor did about the end.
    ServiceEnd restarting = end(3, 0, false, 1 * kSecond, "boom");
    restarting.restarts = 2;
    restarting.restartAt = kEnded + 2 * kSecond;
    EXPECT_EQ(DescribeEnd(restarting, sameDay),
              "ended 17:03:04 with exit status 3 after 1 s, restart 2 due 17:03:06; last output: "
              "boom");
    ServiceEnd gaveUp = end(3, 0, false, 1 * kSecond, "");
    gaveUp.restarts = 5;
    gaveUp.gaveUp = true;
    EXPECT_EQ(DescribeEnd(gaveUp, sameDay),
              "ended 17:03:04 with exit status 3 after 1 s, gave up after 5 restarts");
    restarting.restartCancelled = true;
    EXPECT_EQ(DescribeEnd(restarting, sameDay),
              "ended 17:03:04 with exit status 3 after 1 s, restart cancelled by Stop; last "
              "output: boom");
    ServiceEnd killed = end(0, 9, true, 14 * kSecond, "");
    killed.killedAfter = 10;
    EXPECT_EQ(DescribeEnd(killed, sameDay), "stopped 17:03:04 after 14 s, killed after 10 s");
}

TEST(DescribeEnd, UsesLocalTime) {
    // Two hours east of UTC, in the POSIX form that needs no time zone files.
    const ScopedEnv tz("TZ", "XYZ-2");
    ::tzset();
    ServiceEnd e = SampleEnd();
    e.endedAt = kEnded;
    e.startedAt = 0;
    EXPECT_EQ(DescribeEnd(e, kEnded),
              "ended 19:03:04 with exit status 3; last output: fatal: config missing");
    // 23:30 UTC is already the next day there.
    e.endedAt = kEnded + (6 * 3600 + 27 * 60) * kSecond;
    EXPECT_EQ(DescribeEnd(e, kEnded),
              "ended 2024-05-02 01:30:04 with exit status 3; last output: fatal: config missing");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(EndSummary, NamesTheServiceAndHowItEnded) {
    ServiceEnd e = SampleEnd();
    EXPECT_EQ(EndSummary("Ticker", e), "Ticker ended: exit status 3");
    e.signal = 9;
    EXPECT_EQ(EndSummary("Ticker", e), "Ticker ended: killed by signal 9");
    e.stopped = true;
    EXPECT_EQ(EndSummary("Ticker", e), "Ticker stopped");
    e.stopped = false;
    EXPECT_EQ(EndSummary("Tick\x1bker", e), "Tick ker ended: killed by signal 9");

    ServiceEnd crashed = SampleEnd();
    crashed.restarts = 5;
    crashed.gaveUp = true;
    EXPECT_EQ(EndSummary("Ticker", crashed),
              "Ticker failed: gave up after 5 restarts (exit status 3)");
    crashed.gaveUp = false;
    crashed.restarts = 3;
    crashed.restartAt = crashed.endedAt + 4 * kSecond;
    EXPECT_EQ(EndSummary("Ticker", crashed), "Ticker ended: exit status 3; restarting in 4 s");
}

TEST(LastLine, IsTheLastLineThatSaysSomething) {
    std::string euros;
    for (int i = 0; i < 200; ++i) euros += "€";  // 600 bytes
    const struct {
        std::vector<std::string> pieces;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{"out\n", "err\n"}, "err"},
        {{"out\nerr\n"}, "err"},
        {{"fatal: config missing\n\n  \n"}, "fatal: config missing"},
        {{"fatal: config missing\n", "\n", "\t\n"}, "fatal: config missing"},
        {{"one\n", "partial"}, "partial"},  // a line not ended yet counts
        {{"one\n", "   "}, "one"},
        {{"li", "ne", "\nnext"}, "next"},
        {{"li", "ne\n"}, "line"},
        {{"crlf\r\n"}, "crlf"},
        {{"  indented  \n"}, "indented"},
        {{std::string(1000, 'a') + "\n"}, std::string(400, 'a')},
        {{std::string(300, 'a'), std::string(300, 'b'), "\n"},
         std::string(300, 'a') + std::string(100, 'b')},
        {{euros + "\n"}, euros.substr(0, 399)},  // never half a character
        {{"first\n", "sec", "ond\n", "\n"}, "second"},
    };
    for (const auto& c : cases) {
        LastLine last;
        for (const std::string& piece : c.pieces) last.Feed(piece);
        EXPECT_EQ(last.Line(), c.line) << ::testing::PrintToString(c.pieces);
    }
}

// ---- The log

// Appends `text` through a writer of the given limit; fails the test when it cannot.
void Append(LogWriter& writer, const std::string& text) {
    const auto written = writer.Append(text);
    ASSERT_TRUE(written) << written.error().text();
}

TEST(LogWriter, MakesPrivateFilesAndRotatesBeforeTheLimit) {
    const TempDir dir;
    const ScopedUmask umask(022);
    const std::string log = dir / "state/tendrel/log/Ticker.log";
    LogWriter writer(log, 100);
    std::string all;
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        Append(writer, line);
        all += line;
        EXPECT_LE(ReadFileOrEmpty(log).size(), 100u);
        EXPECT_LE(ReadFileOrEmpty(RotatedLogPath(log)).size(), 100u);
    }
    EXPECT_EQ(ModeOf(dir / "state/tendrel/log"), 0700u);
    EXPECT_EQ(ModeOf(dir / "state"), 0700u);
    EXPECT_EQ(ModeOf(log), 0600u);
    // Both halves together are the end of what was written, lines kept whole.
    const std::string kept = ReadFile(RotatedLogPath(log)) + ReadFile(log);
    EXPECT_GT(kept.size(), 100u);
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
    EXPECT_EQ(ReadFile(log).front(), 'l');

    // A write larger than the limit is split across rotations.
    const std::string big(250, 'z');
    Append(writer, big);
    EXPECT_EQ(ReadFile(log), std::string(50, 'z'));
    EXPECT_EQ(ReadFile(RotatedLogPath(log)), std::string(100, 'z'));
}

TEST(LogWriter, MovesAPipesBytesUnderTheSameRulesAndGivesTheirTail) {
    const TempDir dir;
    const std::string log = dir / "Ticker.log";
    LogWriter writer(log, 100);
    LogWriter other(log, 100);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const fileio::UniqueFd readEnd(fds[0]);
    const fileio::UniqueFd writeEnd(fds[1]);
    const auto put = [&](const std::string& bytes) {
        ASSERT_EQ(::write(writeEnd.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    };
    std::string tail;

    // A move after another writer's line lands behind it, not over it.
    Append(other, "other\n");
    put("first\nsecond\n");
    auto moved = writer.MoveFromPipe(readEnd.get(), 13, tail, 8);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 13u);
    EXPECT_EQ(tail, "\nsecond\n");
    EXPECT_EQ(ReadFile(log), "other\nfirst\nsecond\n");

    // Asked for more than waits: what waits moves, the tail is its end.
    put("xyz");
    moved = writer.MoveFromPipe(readEnd.get(), 50, tail, 8);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 3u);
    EXPECT_EQ(tail, "xyz");

    // 250 bytes across the limit: rotated before the limit, split as Append splits.
    const std::string big = std::string(240, 'z') + "0123456789";
    put(big);
    moved = writer.MoveFromPipe(readEnd.get(), big.size(), tail, 8);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, big.size());
    EXPECT_EQ(tail, "23456789");
    EXPECT_EQ(ReadFile(log), std::string(40, 'z') + "0123456789");
    EXPECT_EQ(ReadFile(RotatedLogPath(log)), std::string(100, 'z'));
    EXPECT_EQ(ModeOf(log), 0600u);
}

TEST(LogWriter, RefusesADirectoryThatIsALinkOrAnothersAndFilesThatAreNoFiles) {
    const TempDir dir;
    ::mkdir((dir / "real").c_str(), 0700);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    LogWriter linked(dir / "link/Ticker.log");
    const auto refused = linked.Append("x\n");
    EXPECT_EQ(ErrorCode(refused), ELOOP);
    if (!refused) {
        EXPECT_NE(refused.error().text().find("symbolic link"), std::string::npos);
    }
    EXPECT_FALSE(PathExists(dir / "real/Ticker.log"));

    if (::geteuid() == 0) {
        ::mkdir((dir / "theirs").c_str(), 0700);
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        LogWriter theirs(dir / "theirs/Ticker.log");
        EXPECT_EQ(ErrorCode(theirs.Append("x\n")), EPERM);
        EXPECT_FALSE(PathExists(dir / "theirs/Ticker.log"));
    }

    ::mkdir((dir / "mine").c_str(), 0700);
    ASSERT_TRUE(MakeSpecialFile(Special::Fifo, dir / "mine/Fifo.log"));
    LogWriter fifo(dir / "mine/Fifo.log");
    EXPECT_EQ(ErrorCode(fifo.Append("x\n")), EINVAL);  // and does not block
    ASSERT_EQ(::symlink("/etc/passwd", (dir / "mine/Link.log").c_str()), 0);
    LogWriter link(dir / "mine/Link.log");
    EXPECT_EQ(ErrorCode(link.Append("x\n")), ELOOP);
}

TEST(LogWriter, FollowsTheFileAtThePath) {
    const TempDir dir;
    const std::string log = dir / "Ticker.log";
    LogWriter first(log, 20);
    LogWriter second(log, 20);
    Append(first, "aaaaaaaaa\n");
    Append(second, "bbbbbbbbb\n");
    EXPECT_EQ(ReadFile(log), "aaaaaaaaa\nbbbbbbbbb\n");
    // The first rotates; the second's next write goes to the new log, not into the
    // rotated file it still holds.
    Append(first, "ccccccccc\n");
    Append(second, "ddddddddd\n");
    EXPECT_EQ(ReadFile(RotatedLogPath(log)), "aaaaaaaaa\nbbbbbbbbb\n");
    EXPECT_EQ(ReadFile(log), "ccccccccc\nddddddddd\n");
    // A log someone removed is made again.
    ASSERT_EQ(::unlink(log.c_str()), 0);
    Append(second, "e\n");
    EXPECT_EQ(ReadFile(log), "e\n");
    // And a log whose mode someone opened is made private again.
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    Append(first, "f\n");
    EXPECT_EQ(ModeOf(log), 0600u);
}

TEST(LogWriter, TwoProcessesShareOneLogWithinItsBounds) {
    constexpr int kRecords = 3000;  // of 9 bytes, from each of two writers: 54,000 bytes
    const struct {
        std::uint64_t limit;
        bool keepsAll;  // the log rotates once: nothing was dropped yet
    } cases[] = {{4096, false}, {30000, true}};
    for (const auto& c : cases) {
        const TempDir dir;
        const std::string log = dir / "Shared.log";
        // Each writer appends fixed-size records "W nnnnnn\n" as fast as it can.
        const auto writer = [&log, &c](char tag) {
            return [&log, &c, tag] {
                LogWriter w(log, c.limit);
                char record[16];
                for (int i = 0; i < kRecords; ++i) {
                    std::snprintf(record, sizeof record, "%c %06d\n", tag, i);
                    if (!w.Append(record)) ::_exit(1);
                }
                ::_exit(0);
            };
        };
        Child a(writer('A'));
        Child b(writer('B'));
        // Sampled while they write: neither half ever passes the limit.
        std::uint64_t largest = 0;
        const auto sample = [&] {
            for (const std::string& path : {log, RotatedLogPath(log)}) {
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0) {
                    largest = std::max(largest, static_cast<std::uint64_t>(st.st_size));
                }
            }
        };
        EXPECT_TRUE(WaitUntil([&] {
            sample();
            return !IsAlive(a.pid()) && !IsAlive(b.pid());
        }));
        const int statusA = a.wait();
        const int statusB = b.wait();
        ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
        ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
        sample();
        EXPECT_LE(largest, c.limit);

        // What is left holds whole records, and of each writer an unbroken run up to its
        // last record (all of them when the log rotated once): nothing went into a file
        // that had already been rotated away.
        const std::string kept = ReadFile(RotatedLogPath(log)) + ReadFile(log);
        ASSERT_EQ(kept.size() % 9, 0u);
        std::map<char, std::vector<int>> seen;
        for (std::size_t at = 0; at < kept.size(); at += 9) {
            const std::string record = kept.substr(at, 9);
            ASSERT_TRUE((record[0] == 'A' || record[0] == 'B') && record[1] == ' ' &&
                        record[8] == '\n')
                << record;
            seen[record[0]].push_back(std::stoi(record.substr(2, 6)));
        }
        // When one writer was much faster, only the other's records may be left.
        if (c.keepsAll) {
            ASSERT_EQ(seen.size(), 2u);
        }
        for (const auto& [tag, numbers] : seen) {
            EXPECT_EQ(numbers.back(), kRecords - 1) << tag;
            if (c.keepsAll) {
                EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kRecords)) << tag;
            }
            for (std::size_t i = 1; i < numbers.size(); ++i) {
                ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << tag << " at " << i;
            }
        }
    }
}

TEST(LastLogLines, ReadsTheTailAcrossTheRotation) {
    const TempDir dir;
    const std::string log = dir / "Ticker.log";
    using Lines = std::vector<std::string>;
    const struct {
        const char* older;  // nullptr: no "<log>.1"
        const char* newer;  // nullptr: no log
        std::size_t count;
        Lines lines;
    } cases[] = {
        {nullptr, nullptr, 5, {}},
        {nullptr, "a\nb\nc\n", 2, {"b", "c"}},
        {nullptr, "a\nb\nc\n", 3, {"a", "b", "c"}},
        {nullptr, "a\nb\nc\n", 10, {"a", "b", "c"}},
        {nullptr, "a\nb\nc", 2, {"b", "c"}},  // the last line lacks its LF
        {nullptr, "a\n\nc\n", 2, {"", "c"}},
        {nullptr, "a\nb\n", 0, {}},
        {nullptr, "\n", 1, {""}},
        {"x\ny\n", "a\nb\n", 3, {"y", "a", "b"}},
        {"x\ny\n", "a\nb\n", 9, {"x", "y", "a", "b"}},
        {"x\nhal", "f\nb\n", 2, {"half", "b"}},  // a line cut by the rotation
        {"x\nhal", "f\nb\n", 3, {"x", "half", "b"}},
        {"x\ny\n", "", 1, {"y"}},
        {"x\ny\n", nullptr, 1, {"y"}},
    };
    for (const auto& c : cases) {
        ::unlink(log.c_str());
        ::unlink(RotatedLogPath(log).c_str());
        if (c.older != nullptr) WriteFile(RotatedLogPath(log), c.older);
        if (c.newer != nullptr) WriteFile(log, c.newer);
        const auto lines = LastLogLines(log, c.count);
        ASSERT_TRUE(lines) << lines.error().text();
        EXPECT_EQ(*lines, c.lines)
            << (c.older ? c.older : "-") << " | " << (c.newer ? c.newer : "-") << " | " << c.count;
    }
}

TEST(LastLogLines, TakesTheTailOfLogsLargerThanOneRead) {
    const TempDir dir;
    const std::string log = dir / "Big.log";
    LogWriter writer(log);
    std::string text;
    for (int i = 0; i < 200000; ++i) text += std::to_string(i) + "\n";  // 1.2 MB
    Append(writer, text);
    ASSERT_TRUE(PathExists(RotatedLogPath(log)));
    const auto lines = LastLogLines(log, 3);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"199997", "199998", "199999"}));
    // More lines than the newer half holds: the rest come from the older one.
    const std::string newer = ReadFile(log);
    const auto inNewer = static_cast<std::size_t>(std::count(newer.begin(), newer.end(), '\n'));
    const auto more = LastLogLines(log, inNewer + 2);
    ASSERT_TRUE(more);
    ASSERT_EQ(more->size(), inNewer + 2);
    EXPECT_EQ(more->back(), "199999");
    EXPECT_EQ(more->front(), std::to_string(200000 - inNewer - 2));

    // A log that is no ordinary file is refused, and does not block.
    ::unlink(log.c_str());
    ASSERT_TRUE(MakeSpecialFile(Special::Fifo, log));
    EXPECT_EQ(ErrorCode(LastLogLines(log, 3)), EINVAL);
}

// Reads everything the follower has now, in reads of at most maxBytes.
std::string Drain(LogFollower& follower, std::size_t maxBytes = 1024 * 1024) {
    std::string all;
    for (;;) {
        const auto read = follower.Read(maxBytes);
        if (!read) ADD_FAILURE() << read.error().text();
        if (!read || read->empty()) return all;
        EXPECT_LE(read->size(), maxBytes);
        all += *read;
    }
}

TEST(LogFollower, ReturnsWhatWasAppendedAcrossRotations) {
    const TempDir dir;
    const std::string log = dir / "Ticker.log";
    LogFollower follower(log);
    EXPECT_EQ(Drain(follower), "");  // no log yet

    LogWriter writer(log, 30);
    Append(writer, "one\ntwo\n");
    EXPECT_EQ(Drain(follower), "one\ntwo\n");
    EXPECT_EQ(Drain(follower), "");

    // One rotation between reads: the rest of the old file, then the new one.
    Append(writer, "three\nfour\nfive\n");  // 24 bytes in the file now
    Append(writer, "six\nseven\n");         // would pass 30: the log rotates
    ASSERT_TRUE(PathExists(RotatedLogPath(log)));
    EXPECT_EQ(Drain(follower), "three\nfour\nfive\nsix\nseven\n");

    // Two rotations between reads: the half in between is read too.
    Append(writer, "eight\n");
    Append(writer, std::string(25, 'x') + "\n");  // rotates
    Append(writer, std::string(25, 'y') + "\n");  // rotates again
    Append(writer, "9\n");
    EXPECT_EQ(Drain(follower, 7),
              "eight\n" + std::string(25, 'x') + "\n" + std::string(25, 'y') + "\n9\n");
    EXPECT_EQ(Drain(follower), "");
}

TEST(LogFollower, SkipsWhatWasThereBefore) {
    const TempDir dir;
    const std::string log = dir / "Ticker.log";
    LogWriter writer(log, 30);
    Append(writer, "old\n");
    LogFollower follower(log);
    ASSERT_TRUE(follower.SkipToEnd());
    EXPECT_EQ(Drain(follower), "");
    Append(writer, "new\n");
    EXPECT_EQ(Drain(follower), "new\n");

    // Following from the end of a log that is not there yet still gives all of it.
    LogFollower early(dir / "Later.log");
    ASSERT_TRUE(early.SkipToEnd());
    LogWriter later(dir / "Later.log");
    Append(later, "first\n");
    EXPECT_EQ(Drain(early), "first\n");

    // A log someone emptied starts over.
    ASSERT_EQ(::truncate(log.c_str(), 0), 0);
    Append(writer, "again\n");
    EXPECT_EQ(Drain(follower), "again\n");
}

}  // namespace
