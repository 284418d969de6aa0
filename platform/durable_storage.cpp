#include "platform/durable_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_error.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// O_NONBLOCK keeps a FIFO at `path` from blocking the open of an entry that is only synced.
UniqueFd openForSync(const fs::path& path, int extraFlags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extraFlags));
    if (!fd) {
        throw posixError(errno, "open", path);
    }
    return fd;
}

}  // namespace

void syncFileSystem(const fs::path& path) {
    UniqueFd fd = openForSync(path, 0);
    // Since Linux 5.8 syncfs also reports a write-back error of that file system that nobody has
    // seen yet, not only a failure of the call itself.
    if (::syncfs(fd.get()) != 0) {
        throw posixError(errno, "syncfs", path);
    }
}

void syncFolder(const fs::path& path) {
    UniqueFd fd = openForSync(path, O_DIRECTORY);
    if (::fsync(fd.get()) != 0) {
        throw posixError(errno, "fsync", path);
    }
}

}  // namespace platform
