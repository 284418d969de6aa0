/*
 * Finds the running bundle by reading /proc/self/exe and checking the executable's three parent
 * folders by name alone.
 */
#include "platform/main_bundle.h"

#include <system_error>

namespace platform {

std::optional<MainBundle> bundleOfExecutable(const std::filesystem::path& executable) {
    std::filesystem::path macos = executable.parent_path();
    std::filesystem::path contents = macos.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    // The test is purely lexical: /opt/X.app/Contents/MacOS/run gives /opt/X.app, while a name
    // differing in case or a missing .app extension gives nullopt.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app") {
        return std::nullopt;
    }
    return MainBundle{bundle};
}

std::optional<MainBundle> mainBundle() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return bundleOfExecutable(executable);
}

}  // namespace platform
