// The keys that say how a service is kept, read from its record and given their meaning.
#include "servicetable/ServiceDetails.h"

#include <array>
#include <cerrno>
#include <utility>

#include "common/Bytes.h"
#include "servicetable/IniDocument.h"

namespace servicetable {
namespace {

// The first row doubles as the default: PolicyOf returns it for an empty text and WordOf falls
// back to its word. Moving another row to the front would change what a missing or empty Restart
// means. The row order is also the order of the words in Interpret's message.
constexpr std::array<std::pair<RestartPolicy, std::string_view>, 3> kRestartWords{{
    {RestartPolicy::No, "no"},
    {RestartPolicy::OnFailure, "on-failure"},
    {RestartPolicy::Always, "always"},
}};
constexpr std::array<std::pair<NotifyPolicy, std::string_view>, 3> kNotifyWords{{
    {NotifyPolicy::Failure, "failure"},
    {NotifyPolicy::Always, "always"},
    {NotifyPolicy::Never, "never"},
}};

// A value that has no row, such as one cast from an unlisted number, yields the first row's word,
// so the result is never empty as long as the table's words are not.
template <typename Policy, std::size_t N>
std::string_view WordOf(const std::array<std::pair<Policy, std::string_view>, N>& words,
                        Policy policy) {
    for (const auto& [value, word] : words) {
        if (value == policy) return word;
    }
    return words.front().second;
}

// Blanks and control bytes at the ends and ASCII letter case don't matter: " Always " gives
// Always. An empty text gives the first row, while an unknown word gives nullopt, so a caller can
// tell a default from a mistake.
template <typename Policy, std::size_t N>
std::optional<Policy> PolicyOf(const std::array<std::pair<Policy, std::string_view>, N>& words,
                               std::string_view text) {
    text = common::TrimControls(text);
    if (text.empty()) return words.front().first;
    for (const auto& [value, word] : words) {
        if (common::EqualIgnoringAsciiCase(text, word)) return value;
    }
    return std::nullopt;
}

template <typename Policy, std::size_t N>
std::string WordList(const std::array<std::pair<Policy, std::string_view>, N>& words) {
    std::string list;
    // The list is still empty only at the first word, so the separator goes between words: "no,
    // on-failure, always".
    for (const auto& [value, word] : words) list += (list.empty() ? "" : ", ") + std::string(word);
    return list;
}

std::optional<std::string> Read(const TIniFile& store, std::string_view section,
                                std::string_view key) {
    // ReadString with a "" default gives the same text for a missing key and an empty one; this
    // lookup keeps them apart, which StoreDetails relies on when it compares.
    if (store.Document().FindKey(section, key) == nullptr) return std::nullopt;
    return store.ReadString(section, key, "");
}

// The member of the details (const or not) that holds the key's text.
template <typename Details>
auto& MemberOf(Details& details, RecordKey key) {
    switch (key) {
        case RecordKey::StopTimeout:
            return details.stopTimeout;
        case RecordKey::Env:
            return details.env;
        case RecordKey::EnvFile:
            return details.envFile;
        case RecordKey::WorkDir:
            return details.workDir;
        case RecordKey::Log:
            return details.log;
        case RecordKey::Notify:
            return details.notify;
        // Restart lands here, and so would any key outside kAllDetailKeys, which would then read
        // or overwrite the restart text. A new detail key needs its own case above.
        default:
            return details.restart;
    }
}

common::Error Meaningless(RecordKey key, const std::string& text, std::string_view what) {
    return common::Error(
        EINVAL, std::string(RecordKeyName(key)) + "=" + text + " is not " + std::string(what));
}

}  // namespace

std::string_view RestartWord(RestartPolicy policy) {
    return WordOf(kRestartWords, policy);
}

std::optional<RestartPolicy> ParseRestart(std::string_view text) {
    return PolicyOf(kRestartWords, text);
}

std::string_view NotifyWord(NotifyPolicy policy) {
    return WordOf(kNotifyWords, policy);
}

std::optional<NotifyPolicy> ParseNotify(std::string_view text) {
    return PolicyOf(kNotifyWords, text);
}

std::optional<unsigned> ParseStopTimeout(std::string_view text) {
    text = common::TrimControls(text);
    if (text.empty()) return kDefaultStopTimeout;
    const auto seconds = common::ParseNumber<unsigned>(text);
    // Both ends are allowed: "0" and "86400" pass, "86401" gives nullopt.
    if (!seconds || *seconds > kMaxStopTimeout) return std::nullopt;
    return *seconds;
}

std::optional<std::string>& TextOf(ServiceDetails& details, RecordKey key) {
    return MemberOf(details, key);
}

const std::optional<std::string>& TextOf(const ServiceDetails& details, RecordKey key) {
    return MemberOf(details, key);
}

ServiceDetails LoadDetails(const TIniFile& store, std::string_view section) {
    ServiceDetails details;
    for (const RecordKey key : kAllDetailKeys) {
        TextOf(details, key) = Read(store, section, RecordKeyName(key));
    }
    return details;
}

void StoreDetails(TIniFile& store, std::string_view section, const ServiceDetails& details,
                  const ServiceDetails& base) {
    // Opened before the first write so that all changed keys go out as one rewrite. If WriteString
    // throws, Commit is not reached.
    TIniFile::Update update(store);
    for (const RecordKey key : kAllDetailKeys) {
        const std::optional<std::string>& text = TextOf(details, key);
        // The optionals are compared, not just their texts: a key missing in base but empty in
        // details counts as changed and is written.
        if (text == TextOf(base, key)) continue;
        // A text that is itself quoted gets a second pair: "a b" with its quotes is stored as ""a
        // b"", and the lookup takes one pair off again.
        store.WriteString(section, RecordKeyName(key), ProtectQuotes(text.value_or("")));
    }
    update.Commit();
}

common::Result<KeptAs> Interpret(const ServiceDetails& details) {
    KeptAs kept;
    const std::string none;
    if (const auto restart = ParseRestart(details.restart.value_or(none))) {
        kept.restart = *restart;
    } else {
        // Dereferencing is valid here because a missing key is parsed as empty, which always gives
        // the default; only a text that is present can fail.
        return Meaningless(RecordKey::Restart, *details.restart,
                           "one of " + WordList(kRestartWords));
    }
    if (const auto timeout = ParseStopTimeout(details.stopTimeout.value_or(none))) {
        kept.stopTimeout = *timeout;
    } else {
        return Meaningless(RecordKey::StopTimeout, *details.stopTimeout,
                           "a number of seconds from 0 to " + std::to_string(kMaxStopTimeout));
    }
    if (const auto notify = ParseNotify(details.notify.value_or(none))) {
        kept.notify = *notify;
    } else {
        return Meaningless(RecordKey::Notify, *details.notify, "one of " + WordList(kNotifyWords));
    }
    // Unlike the two paths below, Env is passed on untrimmed.
    kept.env = details.env.value_or(none);
    kept.envFile = std::string(common::TrimControls(details.envFile.value_or(none)));
    kept.workDir = std::string(common::TrimControls(details.workDir.value_or(none)));
    // As ReadBool reads a flag: set when missing or empty, else when it begins with "1".
    kept.log = FlagValue(details.log.value_or(none), true);
    return kept;
}

common::Result<void> CheckDetail(RecordKey key, const std::string& text) {
    if (key != RecordKey::Restart && key != RecordKey::StopTimeout && key != RecordKey::Notify) {
        return {};
    }
    // Every other key stays missing and so takes its default, which means that an error from
    // Interpret can only concern the key being checked.
    ServiceDetails details;
    TextOf(details, key) = text;
    if (const auto kept = Interpret(details); !kept) return kept.error();
    return {};
}

}  // namespace servicetable
