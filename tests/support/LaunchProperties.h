// Properties of the arguments of a launch line, as checks that say what went wrong: words
// written by the quoting rule of LaunchWords (Launcher.h) split back into themselves, and
// they still do once stored as a record's Args (StoreRecord), read back (LoadRecord) and
// made into the launch line, as `tendrel start` makes it. The launch-words fuzzer checks
// them on generated words, LauncherTest on literal ones and on every input the fuzzer kept
// (tests/support/fuzz-launch-words/).
//
// What the rule cannot carry: a NUL, which no argument of a program can hold (words come
// without them here), and, through a record, a line break (CR or LF), which no value of the
// table can hold: storing such Args is refused, and that is checked too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "support/Launcher.h"
#include "support/srvsupport.h"
#include "tests/common/FuzzInput.h"

namespace srvsupport::properties {

// Whether a word must stand in quotes: an empty word makes no word bare, a leading double
// quote would open a quoted word, and a blank (or a control character, which the ends of
// Args lose when it is trimmed) would split it or be lost.
inline bool NeedsQuotes(std::string_view word) {
    if (word.empty() || word.front() == '"') return true;
    for (const char c : word) {
        if (static_cast<unsigned char>(c) <= 0x20) return true;
    }
    return false;
}

// The word in double quotes, with each star written as "**" and each double quote as "*\"".
inline std::string Quoted(std::string_view word) {
    std::string text = "\"";
    for (const char c : word) {
        if (c == '*' || c == '"') text += '*';
        text += c;
    }
    return text + "\"";
}

// Arguments as a person or a script writes them: the words and the text that holds them.
struct ArgumentText {
    std::vector<std::string> words;
    std::string text;
};

// The words an input stands for, and their text: each word is a string
// (FuzzInput::TakeString, its NUL bytes dropped) and a byte whose lowest bit quotes the
// word even when it needs no quotes, whose next two bits give 1 to 4 blanks before the next
// word, the four bits above them a tab instead of a space for each of those blanks, and
// whose top bit one blank more. At most 32 words.
inline ArgumentText ArgumentsFromInput(std::string_view bytes) {
    testsupport::FuzzInput input(bytes);
    ArgumentText arguments;
    while (!input.Empty() && arguments.words.size() < 32) {
        std::string word;
        for (const char c : input.TakeString()) {
            if (c != '\0') word += c;
        }
        const std::uint8_t how = input.TakeByte();
        arguments.text += (how & 1) != 0 || NeedsQuotes(word) ? Quoted(word) : word;
        const int blanks = 1 + (how >> 1 & 3);
        for (int i = 0; i < blanks; ++i) arguments.text += (how >> (3 + i) & 1) != 0 ? '\t' : ' ';
        if ((how & 0x80) != 0) arguments.text += ' ';
        arguments.words.push_back(std::move(word));
    }
    return arguments;
}

// Empty when LaunchWords splits the text into the words; else what differs.
inline std::string CheckSplit(const ArgumentText& arguments) {
    if (LaunchWords(arguments.text) != arguments.words) return "the text splits into other words";
    return std::string();
}

// The program of the record that CheckThroughRecord stores, and the word it makes.
inline constexpr std::string_view kRecordPath = "/opt/fuzz/";
inline constexpr std::string_view kRecordCommand = "daemon";

// Empty when the text, stored as the Args of a record in the table `file` (made afresh)
// and read back from the file by another store, gives a launch line whose words are the
// program and then the words; or, when a word holds a line break, when storing it is
// refused and leaves the file as it was. Else what differs.
inline std::string CheckThroughRecord(const ArgumentText& arguments, const std::string& file) {
    bool lineBreak = false;
    for (const std::string& word : arguments.words) {
        lineBreak = lineBreak || word.find_first_of("\r\n") != std::string::npos;
    }
    const servicetable::ServiceRecord record{
        "Fuzz", std::string(kRecordPath), std::string(kRecordCommand), arguments.text, false,
        false};
    std::remove(file.c_str());
    try {
        servicetable::TIniFile store(file);
        servicetable::StoreRecord(store, record);
        if (lineBreak) return "a record stored a line break";
    } catch (const servicetable::IniError& e) {
        if (!lineBreak) return std::string("storing the record failed: ") + e.what();
        const servicetable::TIniFile store(file);
        if (!store.Document().Sections().empty()) return "a refused record was written";
        return std::string();
    }
    const servicetable::TIniFile store(file);
    const servicetable::ServiceRecord loaded = servicetable::LoadRecord(store, "Fuzz");
    if (loaded.arguments != common::TrimControls(arguments.text)) {
        return "the record reads back other Args";
    }
    std::vector<std::string> expected = {std::string(kRecordPath) + std::string(kRecordCommand)};
    expected.insert(expected.end(), arguments.words.begin(), arguments.words.end());
    const std::string line = LaunchLine(loaded.path, loaded.command, loaded.arguments);
    if (LaunchWords(LaunchText(line)) != expected) return "the launch line splits into other words";
    return std::string();
}

// Every property of this file for the words an input stands for, through the table `file`.
inline std::string CheckLaunchInput(std::string_view bytes, const std::string& file) {
    const ArgumentText arguments = ArgumentsFromInput(bytes);
    std::string failure = CheckSplit(arguments);
    if (failure.empty()) failure = CheckThroughRecord(arguments, file);
    return failure;
}

}  // namespace srvsupport::properties
