// libFuzzer target on the record of started tasks (FormatStartedTasks, ParseStartedTasks).
//
// An input is read as the bytes of a record, as it is and behind a header of the boot the
// check reads with, and as a list of tasks (pids, start times and names without NUL) that
// is written and read back. Besides "no crash and no sanitizer report", every input must
// keep the properties of tests/support/StartedTasksProperties.h: every entry read formats
// back to a whole entry of the bytes it came from, and a record written reads back as
// itself, also when cut short.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/Broken.h"
#include "tests/support/StartedTasksProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::CheckHeld(tasklist::properties::CheckStartedTasksInput(input));
    return 0;
}
