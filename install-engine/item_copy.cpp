/*
 * Copies a file tree one entry at a time: copyItem passes the root to copyEntry, which uses lstat,
 * so a link is seen as a link and not followed, to choose copyDirectory, copyFile or copyLink, and
 * copyDirectory calls copyEntry again for each child. Each destination entry is made by a call
 * that fails when something is already there (open with O_EXCL, mkdir, symlink), so nothing is
 * replaced. Permission bits are applied last, once the contents or children are in place.
 */
#include "install-engine/item_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix_error.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using platform::posixError;

// Only the read, write and execute bits for owner, group and others are copied; setuid, setgid and
// sticky bits are dropped.
constexpr mode_t kPermissionBits = 0777;

void copyFile(const fs::path& source, const fs::path& destination, const struct stat& status) {
    // O_NOFOLLOW: if the source became a link after the lstat in copyEntry, the open fails instead
    // of copying what the link points to.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
        throw posixError(errno, "cannot open", source);
    }
    // O_EXCL: an entry of any kind at the destination, a link included, makes the copy fail.
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        throw posixError(errno, "cannot create", destination);
    }
    // The size from the lstat bounds the copy, so bytes appended to the source later are left out.
    // If sendfile returns 8 192 and then 1 808 for a 10 000-byte file, remaining reaches 0 and the
    // loop ends.
    for (off_t remaining = status.st_size; remaining > 0;) {
        ssize_t copied = ::sendfile(out.get(), in.get(), nullptr, static_cast<size_t>(remaining));
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, "cannot copy", source);
        }
        if (copied == 0) {
            break;  // the source shrank meanwhile; copy what is there
        }
        remaining -= copied;
    }
    // fchmod is not reduced by the umask, unlike the 0600 given at creation, so the source's bits
    // arrive intact.
    if (::fchmod(out.get(), status.st_mode & kPermissionBits) != 0) {
        throw posixError(errno, "cannot set the mode of", destination);
    }
}

void copyLink(const fs::path& source, const fs::path& destination) {
    // readlink adds no terminator and may truncate silently; the buffer is one byte larger than
    // PATH_MAX so that a full buffer reveals truncation.
    std::vector<char> target(PATH_MAX + 1);
    ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
    if (length < 0) {
        throw posixError(errno, "cannot read the link", source);
    }
    if (static_cast<size_t>(length) >= target.size()) {
        throw posixError(ENAMETOOLONG, "cannot read the link", source);
    }
    if (::symlink(std::string(target.data(), static_cast<size_t>(length)).c_str(), destination.c_str()) != 0) {
        throw posixError(errno, "cannot create the link", destination);
    }
}

void copyEntry(const fs::path& source, const fs::path& destination);

void copyDirectory(const fs::path& source, const fs::path& destination, const struct stat& status) {
    // Owner-only until filled, so that a read-only source folder can still be copied into and
    // nobody else sees a half-made tree; the source's mode comes last.
    if (::mkdir(destination.c_str(), 0700) != 0) {
        throw posixError(errno, "cannot create the folder", destination);
    }
    // The umask may have taken bits from 0700 (0277 leaves 0500, and nothing could be copied in).
    if (::chmod(destination.c_str(), 0700) != 0) {
        throw posixError(errno, "cannot set the mode of", destination);
    }
    std::vector<std::string> names;
    {
        // Names are gathered before any recursion, so this directory stream is closed before
        // deeper levels open their own.
        DIR* folder = ::opendir(source.c_str());
        if (folder == nullptr) {
            throw posixError(errno, "cannot list", source);
        }
        // readdir returns null both at the end and on failure; errno cleared beforehand is what
        // tells the two apart.
        errno = 0;
        while (const dirent* entry = ::readdir(folder)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(std::move(name));
            }
        }
        int error = errno;
        ::closedir(folder);
        if (error != 0) {
            throw posixError(error, "cannot list", source);
        }
    }
    for (const std::string& name : names) {
        copyEntry(source / name, destination / name);
    }
    // Reached only after every child was copied; when a child fails, the folder keeps its
    // owner-only 0700.
    if (::chmod(destination.c_str(), status.st_mode & kPermissionBits) != 0) {
        throw posixError(errno, "cannot set the mode of", destination);
    }
}

void copyEntry(const fs::path& source, const fs::path& destination) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) {
        throw posixError(errno, "cannot read", source);
    }
    if (S_ISDIR(status.st_mode)) {
        copyDirectory(source, destination, status);
    } else if (S_ISREG(status.st_mode)) {
        copyFile(source, destination, status);
    } else if (S_ISLNK(status.st_mode)) {
        copyLink(source, destination);
    } else {
        throw posixError(ENOTSUP, "cannot copy this kind of entry:", source);
    }
}

}  // namespace

void copyItem(const fs::path& source, const fs::path& destination) {
    copyEntry(source, destination);
}

}  // namespace engine
