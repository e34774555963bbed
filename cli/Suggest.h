// What a command says when no record has the name it was given: the record whose name was
// most likely meant, when one is close enough to be a slip of the keyboard.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servicetable/TIniFile.h"

namespace cli {

// How many edits turn one name into the other: insertions, deletions and substitutions of
// one character and transpositions of two neighbours, each edited part used once (the
// optimal string alignment distance). Characters are code points of valid UTF-8 and single
// bytes elsewhere; ASCII letters count as equal to their other case, as the table
// compares names.
std::size_t NameDistance(std::string_view a, std::string_view b);

// The name of `names` that `typed` most likely meant: the closest by NameDistance, the
// first of them in `names` when several are as close. None unless it is at most a third
// of the longer name's characters away (one for names shorter than six) and fewer than
// half of them, so that a short name does not suggest an unrelated one.
std::optional<std::string> ClosestName(std::string_view typed,
                                       const std::vector<std::string>& names);

// "no service named NAME", followed by " (did you mean OTHER?)" when ClosestName finds
// OTHER among the table's records, taken in the available list's order.
std::string NoServiceText(const servicetable::TIniFile& store, std::string_view typed);

}  // namespace cli
