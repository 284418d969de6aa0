// Changing the mode of an entry pinned by a path-only descriptor.
//
// A descriptor opened with O_PATH | O_NOFOLLOW holds one entry (never what a link points to)
// without needing any permission on it, so it can be examined with fstat and then changed with
// `changePinnedMode`, which acts on that very inode however its name is changed meanwhile. The
// kernel's fchmod refuses such a descriptor; its /proc/self/fd name reaches the inode instead,
// which needs /proc mounted, as the C library's own fchmodat(AT_SYMLINK_NOFOLLOW) does.
//
// Returns 0 or the errno of the failure; the caller decides what a failure means. Thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

int changePinnedMode(int pinned, mode_t mode);

// Gives the entry pinned by `pinned`, whose `status` was read through that descriptor, owner
// read, write and search when it lacks any of them; its other bits stay.
int addOwnerAccess(int pinned, const struct stat& status);

}  // namespace platform
