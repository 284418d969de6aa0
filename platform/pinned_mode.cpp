/*
 * Changes the mode of an entry held by a path-only descriptor through its /proc/self/fd name,
 * returning 0 or the errno.
 */
#include "platform/pinned_mode.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace platform {

int changePinnedMode(int pinned, mode_t mode) {
    const std::string name = "/proc/self/fd/" + std::to_string(pinned);
    return ::chmod(name.c_str(), mode) == 0 ? 0 : errno;
}

int addOwnerAccess(int pinned, const struct stat& status) {
    if ((status.st_mode & S_IRWXU) == S_IRWXU) {
        return 0;
    }
    // Setuid, setgid, sticky and all other permission bits are kept; only the owner bits are
    // added.
    return changePinnedMode(pinned, (status.st_mode & 07777) | S_IRWXU);
}

}  // namespace platform
