// Test helpers for the result type the code under test reports failures with.
#pragma once

namespace testsupport {

// The error number a result failed with; 0 when it succeeded.
template <typename Result>
int ErrorCode(const Result& result) {
    return result ? 0 : result.error().code();
}

}  // namespace testsupport
