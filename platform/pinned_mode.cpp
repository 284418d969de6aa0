#include "platform/pinned_mode.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace platform {

int changePinnedMode(int pinned, mode_t mode) {
    const std::string name = "/proc/self/fd/" + std::to_string(pinned);
    return ::chmod(name.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace platform
