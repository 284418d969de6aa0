#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

namespace {

std::atomic<bool> openat2Missing{false};

// The same walk for kernels older than 5.6: each directory on the way is opened with O_NOFOLLOW,
// so a link anywhere fails with ELOOP (or ENOTDIR for a link to a directory), and ".." is refused
// outright rather than resolved.
int openByComponents(int directory, std::string_view relative, int flags, mode_t mode) {
    UniqueFd current;
    int at = directory;
    while (true) {
        size_t slash = relative.find('/');
        std::string component(relative.substr(0, slash));
        if (component == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string_view::npos) {
            return ::openat(at, component.c_str(), flags | O_NOFOLLOW, mode);
        }
        relative.remove_prefix(slash + 1);
        if (component.empty() || component == ".") {
            continue;
        }
        UniqueFd next(::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return -1;
        }
        current = std::move(next);
        at = current.get();
    }
}

}  // namespace

int openBeneath(int directory, std::string_view relative, int flags, mode_t mode) {
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        std::string path(relative);
        struct open_how how {};
        how.flags = static_cast<unsigned long long>(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        openat2Missing.store(true, std::memory_order_relaxed);
    }
    return openByComponents(directory, relative, flags, mode);
}

}  // namespace platform
