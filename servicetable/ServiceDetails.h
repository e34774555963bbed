// The keys of a record beyond the editor's six that say how a service is kept: whether it
// is restarted, how long a stop may take before it is forced, its own environment and
// directory, whether its output is kept, and when the desktop is told of its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"

namespace servicetable {

// Restart=: no (the default), on-failure (after an end with a status other than 0 or by a
// signal that no Stop sent), always (after every end that no Stop caused).
enum class RestartPolicy : std::uint8_t { No, OnFailure, Always };
// Notify=: failure (the default: the service failed, or its restarts gave up), always
// (every end without a Stop), never.
enum class NotifyPolicy : std::uint8_t { Failure, Always, Never };

// The seconds between the break signals of a Stop and SIGKILL when StopTimeout is missing
// or empty; 0 turns the SIGKILL off.
inline constexpr unsigned kDefaultStopTimeout = 10;
// The largest StopTimeout taken: a day.
inline constexpr unsigned kMaxStopTimeout = 86400;

// The words of the values, as the record holds them ("on-failure"), and back, letter case
// aside; an empty text is the default. None for any other text.
std::string_view RestartWord(RestartPolicy policy);
std::optional<RestartPolicy> ParseRestart(std::string_view text);
std::string_view NotifyWord(NotifyPolicy policy);
std::optional<NotifyPolicy> ParseNotify(std::string_view text);
// StopTimeout from its text: whole seconds, 0 to kMaxStopTimeout; empty is the default.
std::optional<unsigned> ParseStopTimeout(std::string_view text);

// The keys as the record holds them: each text as ReadString gives it, none when the key
// is missing, so that a record written back keeps what it had.
struct ServiceDetails {
    std::optional<std::string> restart;      // Restart
    std::optional<std::string> stopTimeout;  // StopTimeout
    std::optional<std::string> env;          // Env: KEY=VALUE words, quoted as Args is
    std::optional<std::string> envFile;      // EnvFile: a file of KEY=VALUE lines
    std::optional<std::string> workDir;      // WorkDir: the directory to start in
    std::optional<std::string> log;          // Log: a flag, set when missing
    std::optional<std::string> notify;       // Notify

    bool operator==(const ServiceDetails&) const = default;
};

// The keys of the details, in the order in which Use writes the ones it changed.
inline constexpr RecordKey kAllDetailKeys[] = {
    RecordKey::Restart, RecordKey::StopTimeout, RecordKey::Env,   RecordKey::EnvFile,
    RecordKey::WorkDir, RecordKey::Log,         RecordKey::Notify};

// The member of `details` that holds the key's text; `key` is one of kAllDetailKeys.
std::optional<std::string>& TextOf(ServiceDetails& details, RecordKey key);
const std::optional<std::string>& TextOf(const ServiceDetails& details, RecordKey key);

ServiceDetails LoadDetails(const TIniFile& store, std::string_view section);

// Writes into `section` the keys whose text in `details` differs from their text in
// `base` (the details as the record held them when they were read), in the order of
// kAllDetailKeys, as one rewrite (TIniFile::Update, which joins an Update the caller holds
// open); every other key of the record stays as it is, missing or not, whatever its text.
// A text is written so that LoadDetails reads it back (ProtectQuotes); a key that
// `details` lacks and `base` has is written empty, which means what the missing key means.
// Throws IniError as TIniFile::WriteString does; the table then keeps the section as it was.
void StoreDetails(TIniFile& store, std::string_view section, const ServiceDetails& details,
                  const ServiceDetails& base);

// The details with their meaning: what a start passes to the supervisor.
struct KeptAs {
    RestartPolicy restart = RestartPolicy::No;
    unsigned stopTimeout = kDefaultStopTimeout;
    std::string env;
    std::string envFile;
    std::string workDir;
    bool log = true;
    NotifyPolicy notify = NotifyPolicy::Failure;
};

// The meaning of the details; fails naming the first key whose text means nothing
// ("Restart=sometimes is not one of no, on-failure, always").
common::Result<KeptAs> Interpret(const ServiceDetails& details);

// Whether `text` as the value of `key` means something to Interpret: fails, with
// Interpret's message, for a Restart, StopTimeout or Notify that means nothing. Every other
// key passes: Env's words are the launcher's to check (srvsupport::CheckEnvironment), and
// what the others mean is found at a start.
common::Result<void> CheckDetail(RecordKey key, const std::string& text);

}  // namespace servicetable
