// A service's own environment: the variables its record gives it, and the file of
// variables it names, put together with what the supervisor inherited.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace supervision {

// Whether `entry` is NAME=VALUE with a NAME of letters, digits and "_" that does not
// start with a digit, as a shell would export it.
bool IsEnvironmentEntry(std::string_view entry);

// The NAME=VALUE entries of an environment file, in the file's order, as service managers
// read such files: one entry per line; blank lines and lines whose first non-blank is "#"
// or ";" are skipped, as is a leading "export "; blanks around the name and the value go.
// A value inside double quotes keeps its blanks and takes \" \\ \$ \` and \n (a line break)
// as escapes; inside single quotes every byte stands for itself. A quoted value may run
// over several lines. Lines that are no NAME=VALUE (a name of letters, digits and "_" that
// does not start with a digit) are skipped. CR before LF is dropped.
std::vector<std::string> ParseEnvironmentFile(std::string_view text);

// The service's environment: its task mark first (mark, a NAME=VALUE), then the inherited
// entries that neither `own` nor `fromFile` set, then `own` (the record's Env), then
// `fromFile`, so that the file has the last word, and a name given twice counts once (its
// last value). An entry that would set the mark's name is left out: the mark is the
// supervisor's to give.
std::vector<std::string> ServiceEnvironment(std::string_view mark,
                                            const std::vector<std::string_view>& inherited,
                                            const std::vector<std::string>& own,
                                            const std::vector<std::string>& fromFile);

}  // namespace supervision
