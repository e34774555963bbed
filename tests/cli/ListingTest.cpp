// The three forms of `tendrel list`, from literal lists, and the properties a script relies
// on (ListingProperties.h) for tricky names and for every input the fuzzer kept.
#include "cli/Listing.h"

#include <gtest/gtest.h>

#include "tests/cli/ListingProperties.h"
#include "tests/common/Files.h"

namespace cli {
namespace {

using services::ServiceState;

// Shared by several tests below, whose literals spell out its text. Between them the entries take
// the three ways an origin can read in JSON: a pid with the fourth field true gives "tendrel", a
// pid with it false gives "outside", and no pid gives null.
const std::vector<ListedService> kServices = {
    {"Backup", ServiceState::Running, 4242, true},
    {"\xC3\x89t\xC3\xA9", ServiceState::Stopped},  // two letters of two bytes each
    {"x", ServiceState::Running, 7, false},
};

TEST(Listing, TabsForScriptsColumnsForPeople) {
    EXPECT_EQ(ListAsTabs(kServices),
              "Backup\trunning\t4242\n\xC3\x89t\xC3\xA9\tstopped\nx\trunning\t7\n");
    // Columns count characters, not bytes: "Été" is three wide.
    EXPECT_EQ(ListAsColumns(kServices),
              "Backup  running  4242\n"
              "\xC3\x89t\xC3\xA9     stopped\n"
              "x       running  7\n");
    // No services means no text at all in these two forms, while the JSON form still writes an
    // empty array.
    EXPECT_EQ(ListAsTabs({}), "");
    EXPECT_EQ(ListAsColumns({}), "");
}

// Each state in each form: one token for scripts (the blank of "never started" would read
// as two fields to a script that splits at blanks), the words for people.
TEST(Listing, EveryStateAsScriptsAndPeopleReadIt) {
    std::vector<ListedService> services;
    std::string tabs;
    std::string columns;
    for (const ServiceState state : services::kAllStates) {
        const bool running = state == ServiceState::Running;
        const std::string token(services::StateToken(state));
        const std::string name = "s-" + token;
        // Only a running service gets a pid here; CheckTabs expects three fields on a line exactly
        // when a pid is set.
        services.push_back({name, state, running ? std::optional<pid_t>(12) : std::nullopt});
        tabs += name + "\t" + token + (running ? "\t12" : "") + "\n";
        // 17 is the longest name, "s-never-started" with 15 characters, plus a gap of two;
        // "s-running" has 9 and so gets 8 blanks. A state with a longer token needs a larger
        // number: past 17 the unsigned subtraction wraps and the string constructor throws.
        columns += name + std::string(17 - name.size(), ' ') +
                   std::string(services::StateWord(state)) + (running ? "  12" : "") + "\n";
    }
    EXPECT_EQ(ListAsTabs(services), tabs);
    EXPECT_EQ(ListAsColumns(services), columns);
    // The expected text above comes from StateToken and StateWord themselves, so this literal is
    // what pins the wording of a state whose token and words differ.
    EXPECT_NE(ListAsColumns(services).find("s-never-started  never started\n"), std::string::npos);
    const std::string written = ListAsJson(services);
    for (const ServiceState state : services::kAllStates) {
        const std::string token(services::StateToken(state));
        // Searching from the key through to "pid" keeps the match off the name, which also
        // contains the token, and makes the token end at its quote.
        EXPECT_NE(written.find("\"state\": \"" + token + "\", \"pid\": "), std::string::npos)
            << token;
    }
    EXPECT_EQ(properties::CheckJson(services), "");
    EXPECT_EQ(properties::CheckTabs(services), "");
}

// CheckJson compares only the status and signal of a last end, so the time and the stopped flag
// are held by the literals here.
TEST(Listing, JsonTellsTheLastEndByStatusOrSignal) {
    supervision::ServiceEnd exited;
    exited.exitStatus = 3;
    // endedAt counts nanoseconds; the 5 past the full second must not show in the text. The LL
    // keeps the product in 64 bits.
    exited.endedAt = 1765818184LL * 1000000000 + 5;  // 2025-12-15T17:03:04Z
    supervision::ServiceEnd killed;
    killed.signal = 9;
    killed.stopped = true;
    // Plain integer division would truncate -1 towards zero and give 1970-01-01T00:00:00Z, so the
    // seconds have to be rounded down.
    killed.endedAt = -1;  // a moment before the epoch falls in its own second
    const std::vector<ListedService> services = {
        {"a", ServiceState::Exited, std::nullopt, false, exited},
        {"b", ServiceState::Stopped, std::nullopt, false, killed}};
    const std::string json = ListAsJson(services);
    EXPECT_NE(json.find("\"last_exit\": {\"status\": 3, \"signal\": null, \"time\": "
                        "\"2025-12-15T17:03:04Z\", \"stopped\": false}}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"last_exit\": {\"status\": null, \"signal\": 9, \"time\": "
                        "\"1969-12-31T23:59:59Z\", \"stopped\": true}}"),
              std::string::npos)
        << json;
}

TEST(Listing, TabsEscapeWhatWouldSplitALineOrAField) {
    const struct {
        std::string name;
        std::string field;
        const char* trap;
    } names[] = {
        {"a\tb", "a\\tb", "a tab would make another field"},
        {"a\\tb", "a\\\\tb", "a backslash is escaped, so it cannot pass for an escape"},
        {"\\", "\\\\", "a backslash at the end"},
        {"a\nb\rc", "a\\nb\\rc", "line breaks would make another line"},
        {"caf\xE9 \x01;x", "caf\xE9 \x01;x", "other bytes stay as they are"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(ListAsTabs({{n.name, ServiceState::Running, 9}}), n.field + "\trunning\t9\n")
            << n.trap;
        // Undoing the escapes is checked against the same literals as writing them, so writer and
        // reader cannot agree on a wrong escape.
        EXPECT_EQ(properties::UnescapeTabField(n.field), n.name) << n.trap;
    }
}

TEST(Listing, JsonCarriesEachNameAsTextAndAsItsExactBytes) {
    // Written out in full because CheckJson parses the text and so does not see spacing, line
    // breaks or the order of members. For "x", byte 0x78 splits into the sextets 30 and 0, hence
    // "eA==".
    EXPECT_EQ(ListAsJson(kServices),
              "[\n"
              "  {\"name\": \"Backup\", \"name_bytes\": \"QmFja3Vw\", \"state\": \"running\", "
              "\"pid\": 4242, \"origin\": \"tendrel\", \"last_exit\": null},\n"
              "  {\"name\": \"\xC3\x89t\xC3\xA9\", \"name_bytes\": \"w4l0w6k=\", \"state\": "
              "\"stopped\", \"pid\": null, \"origin\": null, \"last_exit\": null},\n"
              "  {\"name\": \"x\", \"name_bytes\": \"eA==\", \"state\": \"running\", \"pid\": 7, "
              "\"origin\": \"outside\", \"last_exit\": null}\n"
              "]\n");
    EXPECT_EQ(ListAsJson({}), "[]\n");
    const struct {
        std::string name;
        std::string json;
        std::string base64;
        const char* trap;
    } names[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "YSJiXGM=", "quote and backslash"},
        {"tab\there", "\"tab\\u0009here\"", "dGFiCWhlcmU=", "control characters"},
        {"caf\xE9", "\"caf\\ufffd\"", "Y2Fm6Q==", "a byte that is not UTF-8 reads as U+FFFD"},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "7aCA", "a surrogate is three bad bytes"},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\"", "wK8=", "an overlong form is two bad bytes"},
        {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\"", "8J+Zgg==", "four-byte UTF-8 as it is"},
        {"", "\"\"", "", "an empty name"},
    };
    for (const auto& n : names) {
        // Names with different bad bytes can read as the same text, so the base64 has to tell them
        // apart.
        EXPECT_EQ(ListAsJson({{n.name, ServiceState::Stopped}}),
                  "[\n  {\"name\": " + n.json + ", \"name_bytes\": \"" + n.base64 +
                      "\", \"state\": \"stopped\", \"pid\": null, \"origin\": null, "
                      "\"last_exit\": null}\n]\n")
            << n.trap;
    }
}

// Names that a hand-edited table can hold, and some it cannot, in both forms for scripts.
TEST(Listing, ScriptsReadBackEveryNameStateAndPid) {
    std::vector<ListedService> services = kServices;
    for (int byte = 0; byte < 256; ++byte) {
        // The byte is also the pid, so pid 0 occurs and must still be written as a pid. Building
        // the string by count keeps the zero byte, at which a C string would end.
        services.push_back(
            {"<" + std::string(1, static_cast<char>(byte)) + ">", ServiceState::Running, byte});
    }
    // In order: a sequence cut short, a code point above U+10FFFF, a zero byte inside (hence the
    // explicit length), a backslash and a letter that look like an escape, a genuine U+FFFD, and a
    // long run of bad bytes.
    for (const std::string& name :
         {std::string("\xE2\x82"), std::string("\xF4\x90\x80\x80"), std::string("a\0b", 3),
          std::string("\\t"), std::string("\xEF\xBF\xBD"), std::string(300, '\xFF')}) {
        services.push_back({name, ServiceState::NeverStarted});
    }
    // A negative pid must keep its sign and not be taken for a missing one.
    services.push_back({"negative", ServiceState::Running, -1});
    EXPECT_EQ(properties::CheckJson(services), "");
    EXPECT_EQ(properties::CheckTabs(services), "");
}

// The reader of the checks must refuse what is wrong in the forms, or the checks above
// would pass on anything.
TEST(Listing, TheChecksCatchAWrongForm) {
    EXPECT_EQ(properties::DecodeBase64("YSJiXGM="), "a\"b\\c");
    EXPECT_EQ(properties::DecodeBase64(""), "");
    // Wrong length, leftover bits, too much padding, padding before the last group, a blank, and
    // "=" before a letter. In "Y2Fm6R==" the R is 17 where Q is 16; dropping its low bits would
    // give the same bytes as "Y2Fm6Q==".
    for (const char* wrong : {"eA=", "eB==", "e===", "eA==eA==", "e A=", "eA=A", "Y2Fm6R=="}) {
        EXPECT_EQ(properties::DecodeBase64(wrong), std::nullopt) << wrong;
    }
    for (const char* wrong : {"a\\", "a\\x", "a\tb"}) {
        EXPECT_EQ(properties::UnescapeTabField(wrong), std::nullopt) << wrong;
    }
    // A bad byte uses up one byte only, so the valid two-byte letter after it survives.
    EXPECT_EQ(properties::ExpectedText("a\xFF\xC3\xA9"), "a\xEF\xBF\xBD\xC3\xA9");
}

// Every input the listing fuzzer kept keeps the properties.
TEST(Listing, EveryKeptFuzzInputKeepsTheProperties) {
    const std::string dir = TENDREL_LISTING_SAMPLES;
    const std::vector<std::string> files = testsupport::ListDir(dir);
    // With no files the loop would check nothing and the test would pass, so an empty directory
    // has to fail.
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        // The tab-separated form is checked only once the JSON form passes, so a file reports one
        // failure at a time.
        EXPECT_EQ(properties::CheckListingInput(testsupport::ReadFile(dir + "/" + file)), "")
            << file;
    }
}

}  // namespace
}  // namespace cli
