#include "install-engine/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/pinned_mode.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

class TreeRemoval {
public:
    explicit TreeRemoval(fs::path top) : top_(std::move(top)), user_(::geteuid()) {}

    void run() {
        const std::string name = top_.filename().string();
        if (name.empty() || name == "." || name == "..") {
            fail(top_, EINVAL);
        }
        const fs::path above = top_.has_parent_path() ? top_.parent_path() : fs::path(".");
        // The folders above the tree are the caller's: they are resolved as given.
        platform::UniqueFd parent(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent) {
            fail(top_, errno);
        }
        struct stat status {};
        if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail(top_, errno);
            }
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                failTop(errno);
            }
            return;
        }
        emptyFolder(parent.get(), name.c_str(), top_);
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            failTop(errno);
        }
    }

private:
    // The errors of std::filesystem::remove_all, so that callers see what they always saw.
    [[noreturn]] void fail(const fs::path& entry, int error) const {
        const std::error_code code(error, std::generic_category());
        if (entry == top_) {
            throw fs::filesystem_error("cannot remove all", top_, code);
        }
        throw fs::filesystem_error("cannot remove all", top_, entry, code);
    }
    [[noreturn]] void failTop(int error) const {
        throw fs::filesystem_error("cannot remove", top_, std::error_code(error, std::generic_category()));
    }

    // Removes the entry `name` of the open folder `parent`; `type` is what the listing said of it.
    void removeEntry(int parent, const char* name, unsigned char type, const fs::path& path) {
        if (type != DT_DIR) {
            if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
                return;
            }
            // A folder where the listing did not say so: unlink refuses it with EISDIR.
            if (type != DT_UNKNOWN || errno != EISDIR) {
                fail(path, errno);
            }
        }
        emptyFolder(parent, name, path);
        if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            fail(path, errno);
        }
    }

    // Removes everything in the folder `name` of `parent`, first giving it owner rwx when it is
    // the user's own and lacks any of them.
    //
    // The folder is pinned by a path-only descriptor opened without following a link, which needs
    // no permission on it. The ownership and the type are read from that descriptor, the mode is
    // changed through it and the listing is opened through it, so all three concern one inode: a
    // link or another folder put in its place meanwhile is never examined, changed or emptied.
    // (Changing the mode by name, with fchmodat on the parent, would follow a link swapped in
    // between the check and the change.)
    void emptyFolder(int parent, const char* name, const fs::path& path) {
        platform::UniqueFd folder;
        {
            platform::UniqueFd pinned(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            if (!pinned || ::fstat(pinned.get(), &status) != 0) {
                fail(path, errno);
            }
            if (status.st_uid == user_) {
                // A failure here shows as the failure to list or empty the folder below.
                platform::addOwnerAccess(pinned.get(), status);
            }
            folder.reset(::openat(pinned.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder) {
                fail(path, errno);
            }
        }
        DIR* listing = ::fdopendir(folder.get());
        if (listing == nullptr) {
            fail(path, errno);
        }
        folder.release();
        struct CloseListing {
            DIR* listing;
            ~CloseListing() { ::closedir(listing); }
        } closeListing{listing};
        const int descriptor = ::dirfd(listing);
        // Entries removed while a listing is open may make it skip others, so the listing is read
        // again until it finds nothing.
        for (bool removedAny = true; removedAny;) {
            removedAny = false;
            ::rewinddir(listing);
            errno = 0;
            while (const dirent* entry = ::readdir(listing)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                    continue;
                }
                removeEntry(descriptor, entry->d_name, entry->d_type, path / entry->d_name);
                removedAny = true;
                errno = 0;
            }
            if (errno != 0) {
                fail(path, errno);
            }
        }
    }

    fs::path top_;
    uid_t user_;
};

}  // namespace

void removeTree(const fs::path& path) {
    TreeRemoval(path).run();
}

}  // namespace engine
