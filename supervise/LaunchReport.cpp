// The words for a start that a setting of the service kept from happening.
#include "supervise/LaunchReport.h"

#include <cstring>

namespace supervision {

std::optional<std::string> SettingProblemText(std::uint32_t kind, int error,
                                              std::string_view workDir, std::string_view envFile) {
    const std::string why = std::strerror(error);
    switch (kind) {
        case kWorkDirFailed:
            return "cannot enter the working directory " + std::string(workDir) + ": " + why;
        case kEnvFileFailed:
            return "cannot read the environment file " + std::string(envFile) + ": " + why;
        default:
            return std::nullopt;
    }
}

}  // namespace supervision
