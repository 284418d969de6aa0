#include "install-engine/folder_creation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/pinned_mode.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const fs::path& requested, int error) {
    throw fs::filesystem_error("cannot create directories", requested,
                               std::error_code(error, std::generic_category()));
}

// Adds owner rwx to the folder just made at `path`, through a descriptor that pins it, so that a
// link put in its place meanwhile is never followed.
void completeOwnerPermissions(const fs::path& path, const fs::path& requested) {
    platform::UniqueFd pinned(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!pinned || ::fstat(pinned.get(), &status) != 0) {
        fail(requested, errno);
    }
    if (int error = platform::addOwnerAccess(pinned.get(), status); error != 0) {
        fail(requested, error);
    }
}

void createFolder(const fs::path& path, const fs::path& requested) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            fail(requested, ENOTDIR);
        }
        return;
    }
    if (errno != ENOENT) {
        fail(requested, errno);
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        createFolder(parent, requested);
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        // Made by someone else meanwhile: fine when it is a folder.
        if (errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return;
        }
        fail(requested, errno);
    }
    completeOwnerPermissions(path, requested);
}

}  // namespace

void createFolders(const fs::path& path) {
    fs::path folder = path;
    while (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    createFolder(folder, path);
}

}  // namespace engine
