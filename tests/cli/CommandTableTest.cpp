// The table of the commands (cli/Commands.h) against the files that list the commands
// again: the manual page's COMMANDS section, and in each shell completion the list it
// offers the commands from. Each must name every command of the table and no other. The
// keys of a record (servicetable::kAllRecordKeys) likewise against the page's SERVICE
// RECORDS and the keys that each completion offers after set's name.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "servicetable/ServiceRecord.h"
#include "tests/common/Files.h"

namespace {

using CommandSet = std::set<std::string>;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> BlankSeparated(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The page's COMMANDS section: the first word of each "=item B<...>" ("list" of
// "=item B<list --json>"); an item in another form is taken whole, to show up as no command.
CommandSet ManualCommands(const std::string& pod) {
    CommandSet names;
    bool inCommands = false;
    for (const std::string& line : LinesOf(pod)) {
        if (line.starts_with("=head1 ")) {
            inCommands = line == "=head1 COMMANDS";
        } else if (inCommands && line.starts_with("=item ")) {
            const std::string item = line.substr(6);
            names.insert(item.starts_with("B<") ? item.substr(2, item.find_first_of(" >") - 2)
                                                : item);
        }
    }
    return names;
}

// bash: the words of the array _tendrel_commands=(...), on a line of its own.
CommandSet BashCommands(const std::string& script) {
    const std::string_view start = "_tendrel_commands=(";
    for (const std::string& line : LinesOf(script)) {
        if (!line.starts_with(start) || !line.ends_with(")")) continue;
        const auto words =
            BlankSeparated(line.substr(start.size(), line.size() - start.size() - 1));
        return {words.begin(), words.end()};
    }
    return {};
}

// zsh: the array commands=( that _describe offers, one 'NAME:what it does' a line, up to
// its ")".
CommandSet ZshCommands(const std::string& script) {
    CommandSet names;
    bool inArray = false;
    for (const std::string& line : LinesOf(script)) {
        const auto words = BlankSeparated(line);
        if (!inArray) {
            inArray = line.ends_with(" commands=(");
        } else if (!words.empty() && words.front() == ")") {
            break;
        } else if (!words.empty()) {
            std::string entry = words.front();
            if (entry.starts_with("'")) entry.erase(0, 1);
            names.insert(entry.substr(0, entry.find(':')));
        }
    }
    return names;
}

// fish: the words of `set -l commands`, the commands after which no command is offered.
CommandSet FishCommandList(const std::string& script) {
    for (const std::string& line : LinesOf(script)) {
        if (!line.starts_with("set -l commands ")) continue;
        const auto words = BlankSeparated(line);
        return {words.begin() + 3, words.end()};
    }
    return {};
}

// fish: what is offered while no command is given, the `-a NAME` of each `complete` line
// on the condition "not __fish_seen_subcommand_from $commands".
CommandSet FishOfferedCommands(const std::string& script) {
    CommandSet names;
    for (const std::string& line : LinesOf(script)) {
        if (!line.starts_with("complete ") ||
            line.find("\"not __fish_seen_subcommand_from $commands\"") == std::string::npos) {
            continue;
        }
        const auto words = BlankSeparated(line);
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "-a") names.insert(words[i + 1]);
        }
    }
    return names;
}

// The page's items under a heading: the text of each "=item B<...>" ("Log" of "=item B<Log>").
CommandSet ManualItems(const std::string& pod, const std::string& heading) {
    CommandSet items;
    bool inSection = false;
    for (const std::string& line : LinesOf(pod)) {
        if (line.starts_with("=head1 ")) {
            inSection = line == "=head1 " + heading;
        } else if (inSection && line.starts_with("=item B<") && line.ends_with(">")) {
            items.insert(line.substr(8, line.size() - 9));
        }
    }
    return items;
}

// The words ending in "=" from `start` on up to `end` (or the end of the text), without
// their "=".
CommandSet KeysBetween(const std::string& text, std::string_view start, std::string_view end) {
    const std::size_t from = text.find(start);
    if (from == std::string::npos) return {};
    const std::size_t begin = from + start.size();
    const std::size_t to = text.find(end, begin);
    const std::size_t length = to == std::string::npos ? to : to - begin;
    CommandSet keys;
    for (const std::string& word : BlankSeparated(text.substr(begin, length))) {
        if (word.size() > 1 && word.ends_with("=")) keys.insert(word.substr(0, word.size() - 1));
    }
    return keys;
}

TEST(CommandTable, TheManualAndEveryCompletionListItsCommandsAndNoOther) {
    CommandSet commands;
    for (const cli::Command& command : cli::Commands()) commands.emplace(command.name);
    ASSERT_EQ(commands.size(), cli::Commands().size()) << "two commands of one name";

    const struct {
        const char* file;
        const char* place;
        CommandSet (*listed)(const std::string& text);
    } places[] = {
        {"man/tendrel.pod", "the items of COMMANDS", ManualCommands},
        {"completion/tendrel.bash", "_tendrel_commands", BashCommands},
        {"completion/_tendrel", "the commands that _describe offers", ZshCommands},
        {"completion/tendrel.fish", "set -l commands", FishCommandList},
        {"completion/tendrel.fish", "the complete lines that offer a command", FishOfferedCommands},
    };
    for (const auto& p : places) {
        const std::string text =
            testsupport::ReadFile(TENDREL_SOURCE_DIR "/" + std::string(p.file));
        EXPECT_EQ(p.listed(text), commands) << p.file << ": " << p.place;
    }
}

TEST(CommandTable, TheManualAndEveryCompletionNameEveryKeyOfARecord) {
    CommandSet keys;
    for (const servicetable::RecordKey key : servicetable::kAllRecordKeys) {
        keys.emplace(servicetable::RecordKeyName(key));
    }
    const auto read = [](const char* file) {
        return testsupport::ReadFile(TENDREL_SOURCE_DIR "/" + std::string(file));
    };
    EXPECT_EQ(ManualItems(read("man/tendrel.pod"), "SERVICE RECORDS"), keys) << "the page";
    // Each completion's list of keys ends where its statement does.
    EXPECT_EQ(KeysBetween(read("completion/tendrel.bash"), "_tendrel_keys=(", ")"), keys) << "bash";
    EXPECT_EQ(KeysBetween(read("completion/_tendrel"), "compadd -S '' ", "\n    fi"), keys)
        << "zsh";
    EXPECT_EQ(KeysBetween(read("completion/tendrel.fish"), "function __tendrel_settings",
                          "\n        return"),
              keys)
        << "fish";
}

}  // namespace
