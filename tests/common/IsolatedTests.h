// The run of a test binary's tests in a session of their own: a scratch runtime directory
// (XDG_RUNTIME_DIR, env:) and a scratch state directory (XDG_STATE_HOME, the services'
// logs), so that nothing the tests or what they start write lands in the user's; the
// variables the binary names taken away; and at the end, every process that still carries
// the scratch runtime directory in its environment killed, so that nothing a test started
// outlives the run, supervisors and services included.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Keeps argv in SavedArgv, hands gtest its flags, sets the session up without the variables
// in `unset`, and runs `run` in it: RUN_ALL_TESTS when empty, or a function of the binary's
// own that holds what its tests need for their whole run (a QApplication, say) around
// RUN_ALL_TESTS. Returns what `run` returned, for main() to return.
int RunIsolatedTests(int& argc, char** argv, const std::vector<std::string>& unset,
                     const std::function<int()>& run = {});

}  // namespace testsupport
