// Tests of the parsers of /proc text, on string literals.
#include "tasklist/ProcText.h"

#include "common/ProcStat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using common::ParseStat;
using tasklist::proc::ArgvZero;
using tasklist::proc::ParsePid;
using tasklist::proc::ParseStatus;
using tasklist::proc::TaskMark;

// Keeps apart a text that is present but empty and one that is absent, nullopt; the comparison of
// optionals treats the two as different.
struct TextCase {
    // The sv literals count the NULs inside them, so "\0"sv has length 1; made from a plain
    // literal, the view would end at the first NUL.
    std::string_view input;
    std::optional<std::string_view> expected;
    const char* trap;
};

TEST(ProcText, ArgvZeroIsTheBytesUpToTheFirstNul) {
    // The literal with /bin/sleep is split because an octal escape takes up to three digits: \0100
    // in one piece would be byte 8 followed by "0".
    const TextCase cases[] = {
        {""sv, std::nullopt, "kernel threads and zombies: no argv[0], not an empty one"},
        {"\0"sv, ""sv, "argv[0] present but empty: bears the empty name"},
        {"\0-x\0"sv, ""sv, "an empty argv[0] followed by arguments"},
        {"/bin/sleep\0"
         "100\0"sv,
         "/bin/sleep"sv, "the arguments are not part of the name"},
        {"a b\0c\0"sv, "a b"sv, "blanks inside argv[0] stay"},
        {"nginx: worker"sv, "nginx: worker"sv, "a rewritten cmdline without NUL counts whole"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArgvZero(c.input), c.expected) << c.trap;
    }
}

TEST(ProcText, TaskMarkIsTheFirstExactEntry) {
    // An entry counts only when it begins with the exact name and "=" follows at once, so
    // TENDREL_TASKS=x and XTENDREL_TASK=x give nothing, while a second "=" belongs to the value.
    const TextCase cases[] = {
        {""sv, std::nullopt, "an empty environment (kernel thread, zombie)"},
        {"TENDREL_TASK=svc\0"sv, "svc"sv, "the mark alone"},
        {"A=1\0TENDREL_TASK=/opt/x/svc\0B=2\0"sv, "/opt/x/svc"sv, "the mark between others"},
        {"TENDREL_TASK=\0"sv, ""sv, "an empty mark bears the empty name"},
        {"TENDREL_TASK=a=b c\0"sv, "a=b c"sv, "the value runs to the NUL, '=' and blanks included"},
        {"TENDREL_TASKS=x\0"sv, std::nullopt, "a longer variable name is another variable"},
        {"XTENDREL_TASK=x\0"sv, std::nullopt, "the name must start the entry"},
        {"FOO=TENDREL_TASK=x\0"sv, std::nullopt, "inside another variable's value"},
        {"TENDREL_TASK\0"sv, std::nullopt, "no '=': not an assignment"},
        {"TENDREL_TASK=a\0TENDREL_TASK=b\0"sv, "a"sv, "the first of two, as getenv takes it"},
        {"A=1\0TENDREL_TASK=last"sv, "last"sv, "the last entry without its NUL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskMark(c.input), c.expected) << c.trap;
    }
}

TEST(ProcText, ParseStatusTakesTheRealUidAndTheState) {
    constexpr std::string_view sample =
        "Name:\tsleep\n"
        "Umask:\t0022\n"
        "State:\tS (sleeping)\n"
        "Tgid:\t4321\n"
        "Pid:\t4321\n"
        "PPid:\t1\n"
        "Uid:\t1000\t0\t0\t0\n"
        "Gid:\t1000\t1000\t1000\t1000\n";
    const auto status = ParseStatus(sample);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->realUid, 1000u) << "the real uid comes first, the effective one second";
    EXPECT_EQ(status->state, 'S');

    const auto zombie = ParseStatus("Name:\tx\nState:\tZ (zombie)\nUid:\t0\t0\t0\t0\n");
    ASSERT_TRUE(zombie.has_value());
    EXPECT_EQ(zombie->state, 'Z');
    EXPECT_FALSE(tasklist::proc::IsLiveState(zombie->state));

    EXPECT_FALSE(ParseStatus("Name:\tUid: 5\nState:\tR (running)\n").has_value())
        << "\"Uid:\" inside the Name line is not the Uid line";
    EXPECT_FALSE(ParseStatus("State:\tR (running)\nUid:\t\n").has_value()) << "no uid at all";
    EXPECT_FALSE(ParseStatus("Uid:\t0\t0\t0\t0\n").has_value()) << "no State line";
    // On Linux uid_t has 32 bits and ends at 4294967295, so cutting the number down would report
    // some other user.
    EXPECT_FALSE(ParseStatus("State:\tR\nUid:\t99999999999\n").has_value())
        << "a uid too large for uid_t";
}

TEST(ProcText, ParseStatCountsTheFieldsFromTheLastParenthesis) {
    // After the name come the state (field 3), the parent, the group (5) and the session (6); the
    // start time is field 22. The large number three fields further on, 2^64 - 1, fits no signed
    // type of 64 bits and must not spoil the result.
    const auto stat = ParseStat(
        "4321 (sleep) S 1 4300 4200 0 -1 4194560 103 0 0 0 0 0 0 0 20 0 1 0 987654 8585216 "
        "214 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->processGroup, 4300);
    EXPECT_EQ(stat->session, 4200);
    EXPECT_EQ(stat->startTime, 987654u);

    // Counting from the first ")" would take b for the state. The text also ends with the start
    // time, so the fields after it are not required.
    const auto odd = ParseStat("7 (a) b (c) R 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 -2 5 1 0 42");
    ASSERT_TRUE(odd.has_value()) << "a command name that holds \") \" and blanks";
    EXPECT_EQ(odd->state, 'R');
    EXPECT_EQ(odd->processGroup, 2);
    EXPECT_EQ(odd->startTime, 42u) << "negative priority and nice fields are skipped over";

    // Apart from the first two, each row is a well-formed line with one thing changed. With two
    // blanks after S, a parser that skips runs of blanks would accept the line and hide the empty
    // field.
    const std::string_view bad[] = {
        "",
        "1 (x) S 1 2 3",                                               // cut short
        "1 x S 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42",              // no parentheses
        "1 (x) S 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 4x2",           // a malformed start time
        "1 (x) S 1 -2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42",           // a negative group
        "1 (x) S 1 2 99999999999 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42",  // past pid_t
        "1 (x) S  1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42",           // an empty field
    };
    for (const auto text : bad) EXPECT_FALSE(ParseStat(text).has_value()) << text;
}

// "0" is a number but no process entry, and 12a starts with digits, so neither a check for digits
// nor a parse that stops at the first bad character is enough.
TEST(ProcText, ParsePidAcceptsOnlyProcessEntries) {
    const struct {
        std::string_view name;
        std::optional<pid_t> expected;
    } cases[] = {
        {"1", 1},
        {"4194304", 4194304},
        {"self", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"0", std::nullopt},
        {"99999999999", std::nullopt},  // past pid_t
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePid(c.name), c.expected) << c.name;
    }
}

}  // namespace
