// The suggestion for a mistyped name: the distance between names and the rule that picks
// the name likely meant, or none.
#include "cli/Suggest.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Suggest, NameDistanceCountsEditsOfCharacters) {
    const struct {
        const char* a;
        const char* b;
        std::size_t distance;
    } cases[] = {
        {"Ticker", "Ticker", 0},
        {"", "", 0},
        {"", "abc", 3},
        {"Tickr", "Ticker", 1},                         // a deletion
        {"Tickerr", "Ticker", 1},                       // an insertion
        {"Tucker", "Ticker", 1},                        // a substitution
        {"Tikcer", "Ticker", 1},                        // two neighbours swapped
        {"TICKER", "ticker", 0},                        // ASCII letters fold
        {"Caf\xC3\xA9", "Cafe", 1},                     // one code point, not two bytes
        {"\xC3\x89T\xC3\x89", "\xC3\xA9T\xC3\xA9", 2},  // only ASCII folds
        {"a\xFF", "a\xFE", 1},                          // bytes that are no UTF-8 count one each
        {"ca", "abc", 3},  // each part edited once: no swap and then an insertion
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(NameDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(Suggest, ClosestNameIsTheNearestWithinReachOrNone) {
    const std::vector<std::string> names = {"Backup", "Ticker", "Tickets",
                                            "db",     "web",    "Caf\xC3\xA9"};
    const struct {
        const char* typed;
        std::optional<std::string> meant;
    } cases[] = {
        {"Tickr", "Ticker"},     {"tikcer", "Ticker"},
        {"Tick", "Ticker"},    // two away at six characters: within a third
        {"Ticket", "Ticker"},  // as close to both: the first in the list
        {"Tickets2", "Tickets"}, {"Bakcup", "Backup"},
        {"Cafe", "Caf\xC3\xA9"}, {"wbe", "web"},  // three characters: one edit
        {"dc", std::nullopt},                     // two characters: one edit is half of them
        {"x", std::nullopt},     {"Bxxkxp", std::nullopt},  // three edits at six: more than a third
        {"Ti", std::nullopt},    {"Nobody", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClosestName(c.typed, names), c.meant) << c.typed;
    }
    EXPECT_EQ(ClosestName("Ticker", {}), std::nullopt);
}

}  // namespace
}  // namespace cli
