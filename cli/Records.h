// The commands that change the service table from a terminal: set, remove, save, enable
// and disable; and the records' names for shell completion. Each returns the exit status
// (CommandLine.h) and says what went wrong on stderr.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Creates the record `name` or changes it in the live table, as Use does: every KEY=VALUE
// of `assignments` in one rewrite (servicetable::StoreSettings), or none of them. kUsage
// for an argument without "=", kUnknownKey for a key that no record has, kUnstorable for a
// name or value that the table cannot hold (a line break, a flag that is no 1 or 0, an
// empty name or one that begins with ";") or that would fail the service's start (a
// Restart, StopTimeout or Notify that means nothing, as servicetable::Interpret says; an
// Env word that is not NAME=VALUE), kNoTable when the table cannot be used or written. Says on
// stderr when Path or Command keeps only a part of what was given, and when a new record's name is
// close to one that exists (NoServiceText's suggestion).
int Set(const std::string& name, const std::vector<std::string>& assignments);

// Removes the record from the live table, as Delete does; kUnknownService when there is
// none.
int Remove(const std::string& name);

// Makes the live table permanent and keeps the login entry in step with it, as Save does;
// kFailed when the permanent copy or the login entry cannot be written.
int Save();

// Sets the record's AutoStart (enable) or clears it (disable), then saves as Save does;
// kUnknownService when there is no such record.
int SetAutostart(const std::string& name, bool autostart);

// Every record's name on a line of its own, in the available list's order, as they are
// (a name holds no line break); a name holding a NUL byte, which no argument can hold, is
// left out.
int ListNames();

}  // namespace cli
