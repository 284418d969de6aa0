// Opening a path below a directory handle without ever following a symbolic link.
//
// `openBeneath` opens `relative` (a path of plain components, no leading "/") below the open
// directory `directory`, as openat(2) would with `flags` and `mode`, except that resolution never
// follows a symbolic link (in any component, the last included) and never leaves `directory`. The
// kernel enforces both with openat2(2) and RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; on a kernel
// without openat2 the path is walked one component at a time with O_NOFOLLOW instead.
//
// Like openat, it returns the new descriptor (the caller owns it) or -1 with errno set: ELOOP
// for a symbolic link on the way, EXDEV for a path that would leave `directory`. Thread-safe.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace platform {

int openBeneath(int directory, std::string_view relative, int flags, mode_t mode = 0);

}  // namespace platform
