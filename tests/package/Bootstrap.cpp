// What script/bootstrap installs.
#include "tests/package/Bootstrap.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/common/Programs.h"

namespace testsupport {

std::set<std::string> BootstrapGroup(const std::string& group, const std::string& directory) {
    const ProgramOutcome listed =
        RunProgram({.argv = {TENDREL_SOURCE_DIR "/script/bootstrap", "--list", group},
                    .env = {"PATH=/usr/bin:/bin", "HOME=" + directory, "LC_ALL=C"},
                    .directory = directory});
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so compile
    // only in functions returning void.
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> names;
    std::istringstream lines(listed.out);
    // Each line is taken whole as one package name, and the set drops duplicates.
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return names;
}

}  // namespace testsupport
