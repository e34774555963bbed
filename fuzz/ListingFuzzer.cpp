// libFuzzer target on the forms of `tendrel list` that scripts read (ListAsJson,
// ListAsTabs).
//
// An input is a list of services: names of any bytes, each stopped or running with a pid
// (tests/cli/ListingProperties.h says how the bytes make them). Besides "no crash and no
// sanitizer report", the JSON form must read back, through the tests' own strict reader,
// as the same names, states and pids, with name_bytes the exact bytes of each name, and the
// tab-separated form, its escapes undone, as the same fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/Broken.h"
#include "tests/cli/ListingProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::CheckHeld(cli::properties::CheckListingInput(input));
    return 0;
}
