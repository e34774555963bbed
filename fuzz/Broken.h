// How a fuzz target ends on a broken property: it says which and aborts, so that libFuzzer
// keeps the input as a crash (script/fuzz then copies it among the tests' samples).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Does nothing when `failure` is empty (the properties held); aborts otherwise.
inline void CheckHeld(const std::string& failure) {
    if (failure.empty()) return;
    std::fprintf(stderr, "property broken: %s\n", failure.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
