// What script/bootstrap installs, as the package tests compare it with what the program
// needs.
#pragma once

#include <set>
#include <string>

namespace testsupport {

// The packages of one group of script/bootstrap (`bootstrap --list GROUP`), run from
// `directory` with HOME there; empty, with a test failure, when it cannot tell.
std::set<std::string> BootstrapGroup(const std::string& group, const std::string& directory);

}  // namespace testsupport
