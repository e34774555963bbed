// The marks that tell where a service stands, beside its name in the lists: a small coloured
// shape for each state, and the state's words.
#pragma once

#include <vector>

#include "app/TListBox.h"
#include "services/ServiceState.h"

// The side of a mark in the lists, in pixels: small enough that a row keeps the height its
// text gives it.
inline constexpr int kMarkSize = 10;

// The mark of every state, in the order of services::kAllStates, for TListBox::SetMarks.
// Each shape differs from the others' in form as well as in colour, and each colour stands
// out at least 3:1 against white and against the near black of dark themes, so that it reads
// under a light palette and a dark one alike.
std::vector<TListBox::Mark> StateMarks();

// The number of the state's mark among StateMarks().
int MarkOf(services::ServiceState state);
