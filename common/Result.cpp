// The text of an error.
#include "common/Result.h"

#include <cstring>

namespace common {

std::string Error::text() const {
    return text_.empty() ? std::string(std::strerror(code_)) : text_;
}

}  // namespace common
