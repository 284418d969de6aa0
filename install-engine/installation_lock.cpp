#include "install-engine/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "install-engine/installer_failure.h"
#include "platform/pinned_mode.h"
#include "platform/posix_error.h"

namespace engine {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Sets the mode of `path` without following a link, like lchmod. Returns 0 or the errno.
//
// A C library that cannot change a mode without following links refuses AT_SYMLINK_NOFOLLOW with
// EOPNOTSUPP. The same can be done by hand: a path-only descriptor opened without following pins
// the entry, whose mode can then be changed on that very inode, which must be the regular file
// examined before.
int changeModeWithoutFollowing(const std::filesystem::path& path, mode_t mode, const struct stat& examined) {
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP) {
        return errno;
    }
    platform::UniqueFd pinned(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!pinned || ::fstat(pinned.get(), &status) != 0) {
        return errno;
    }
    if (!S_ISREG(status.st_mode) || !sameFile(status, examined)) {
        return EAGAIN;
    }
    return platform::changePinnedMode(pinned.get(), mode);
}

// Reopens a lock file of the user's own that lost its permissions (left with mode 0400, say),
// after giving it mode 0600 again. Only a regular file of the current user with a single link is
// touched, so that a hard link to some other file of the user's is never made writable. On failure
// the descriptor is invalid and `error` holds the errno of the step that failed, or stays as the
// caller's EACCES when the file is not one to repair.
platform::UniqueFd reopenRepaired(const std::filesystem::path& path, int& error) {
    struct stat examined {};
    if (::lstat(path.c_str(), &examined) != 0) {
        error = errno;
        return {};
    }
    if (examined.st_uid != ::getuid() || !S_ISREG(examined.st_mode) || examined.st_nlink != 1) {
        return {};
    }
    if (int failed = changeModeWithoutFollowing(path, 0600, examined); failed != 0) {
        error = failed;
        return {};
    }
    platform::UniqueFd reopened(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!reopened || ::fstat(reopened.get(), &status) != 0) {
        error = errno;
        return {};
    }
    if (!sameFile(status, examined)) {
        // The file that was opened is not the one that was examined.
        error = EAGAIN;
        return {};
    }
    return reopened;
}

}  // namespace

InstallationLock::InstallationLock(const std::filesystem::path& path) {
    // O_NOFOLLOW: a link in place of the lock file is refused (ELOOP), never followed.
    platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    int error = file ? 0 : errno;
    if (error == EACCES) {
        file = reopenRepaired(path, error);
    }
    if (!file) {
        throw InstallerFailure("설치 잠금 파일을 열 수 없습니다: " + path.string() + " (errno " + std::to_string(error) +
                               ": " + platform::errnoText(error) + ")");
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        throw InstallerFailure("다른 설치기가 실행 중입니다.");
    }
    descriptor_ = std::move(file);
}

InstallationLock::~InstallationLock() {
    if (descriptor_) {
        // Unlocked explicitly: a forked child may still share the descriptor after we close ours.
        ::flock(descriptor_.get(), LOCK_UN);
    }
}

}  // namespace engine
