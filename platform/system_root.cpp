/*
 * Resolves fixed system paths under a root taken from the environment, or "/" when none is set.
 */
#include "platform/system_root.h"

#include <cstdlib>

namespace platform {

std::filesystem::path systemRoot() {
    if (const char* root = std::getenv("QUILLMERE_SYSTEM_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    return "/";
}

std::filesystem::path systemPath(std::string_view absolute) {
    // Stripped because joining with an absolute path would discard the root.
    while (!absolute.empty() && absolute.front() == '/') {
        absolute.remove_prefix(1);
    }
    return systemRoot() / absolute;
}

}  // namespace platform
