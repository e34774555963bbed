// libFuzzer target on the splitting of a launch line into words (LaunchWords), and on
// arguments carried through a record of the table to the launch line.
//
// An input is a list of words without NUL, each quoted by the rule or left bare where the
// rule allows, with runs of blanks between them (tests/support/LaunchProperties.h says how
// the bytes make them). Besides "no crash and no sanitizer report", their text must split
// back into the words, and so must the launch line made from a record that holds the text
// as its Args, stored and read back through a real file; a word with a line break must be
// refused by the record.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/Broken.h"
#include "tests/support/LaunchProperties.h"

namespace {

// The table of the checks, in a scratch directory of this run: on tmpfs where there is one,
// so that its rewrites cost no disk.
std::string gFile;

void RemoveScratch() {
    std::error_code ignored;
    if (!gFile.empty()) {
        std::filesystem::remove_all(std::filesystem::path(gFile).parent_path(), ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/tendrel-fuzz-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) fuzz::CheckHeld("cannot make a scratch directory");
    gFile = dir + "/services.ini";
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string failure = srvsupport::properties::CheckLaunchInput(input, gFile);
    if (!failure.empty()) RemoveScratch();
    fuzz::CheckHeld(failure);
    return 0;
}
