// The three forms of `tendrel list`, from literal lists.
#include "cli/Listing.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

const std::vector<ListedService> kServices = {
    {"Backup", 4242},
    {"\xC3\x89t\xC3\xA9", std::nullopt},  // two letters of two bytes each
    {"x", 7},
};

TEST(Listing, TabsForScriptsColumnsForPeople) {
    EXPECT_EQ(ListAsTabs(kServices),
              "Backup\trunning\t4242\n\xC3\x89t\xC3\xA9\tstopped\nx\trunning\t7\n");
    // Columns count characters, not bytes: "Été" is three wide.
    EXPECT_EQ(ListAsColumns(kServices),
              "Backup  running  4242\n"
              "\xC3\x89t\xC3\xA9     stopped\n"
              "x       running  7\n");
    EXPECT_EQ(ListAsTabs({}), "");
    EXPECT_EQ(ListAsColumns({}), "");
}

TEST(Listing, JsonEscapesWhatJsonCannotHoldAsItIs) {
    EXPECT_EQ(ListAsJson(kServices),
              "[\n"
              "  {\"name\": \"Backup\", \"state\": \"running\", \"pid\": 4242},\n"
              "  {\"name\": \"\xC3\x89t\xC3\xA9\", \"state\": \"stopped\", \"pid\": null},\n"
              "  {\"name\": \"x\", \"state\": \"running\", \"pid\": 7}\n"
              "]\n");
    EXPECT_EQ(ListAsJson({}), "[]\n");
    const struct {
        std::string name;
        std::string json;
        const char* trap;
    } names[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "quote and backslash"},
        {"tab\there", "\"tab\\u0009here\"", "control characters"},
        {"caf\xE9", "\"caf\\udce9\"", "a byte that is not UTF-8 keeps its value"},
        {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\"", "four-byte UTF-8 stays as it is"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(ListAsJson({{n.name, std::nullopt}}),
                  "[\n  {\"name\": " + n.json + ", \"state\": \"stopped\", \"pid\": null}\n]\n")
            << n.trap;
    }
}

}  // namespace
}  // namespace cli
