#include "install-engine/file_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "install-engine/installer_failure.h"
#include "install-engine/tree_removal.h"
#include "platform/posix_error.h"

namespace engine::FileState {

namespace {

// The system resolves a link named with a trailing "/" ("link/") to its target: lstat would
// report the target, and a removal would reach through the link into it. Every operation here
// works on the entry's own path, without trailing separators.
std::filesystem::path entryPath(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// "x/." names x itself and "x/.." the folder above it, reached through x when x is a link: lstat
// of such a path reports what the link leads to, so the link test would pass and the operation
// would go through the link. Such a path is refused: with the link message when the entry it goes
// through is a link, else with EINVAL, as the system refuses to remove "." or "..".
void refuseDotComponent(const std::filesystem::path& path) {
    const std::string last = path.filename().string();
    if (last != "." && last != "..") {
        return;
    }
    const std::filesystem::path through = entryPath(path.parent_path().string());
    if (!through.empty() && through != path) {
        rejectLink(through);
    }
    throw platform::posixError(EINVAL);
}

}  // namespace

bool exists(const std::filesystem::path& given) {
    const std::filesystem::path path = entryPath(given);
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

void rejectLink(const std::filesystem::path& given) {
    const std::filesystem::path path = entryPath(given);
    refuseDotComponent(path);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            throw InstallerFailure("심볼릭 링크 경로는 사용할 수 없습니다: " + path.string());
        }
        return;
    }
    if (errno == ENOENT) {
        return;
    }
    throw platform::posixError(errno);
}

void remove(const std::filesystem::path& given) {
    const std::filesystem::path path = entryPath(given);
    rejectLink(path);
    if (!FileState::exists(path)) {
        return;
    }
    removeTree(path);
}

void rename(const std::filesystem::path& givenSource, const std::filesystem::path& givenDestination) {
    const std::filesystem::path source = entryPath(givenSource);
    const std::filesystem::path destination = entryPath(givenDestination);
    rejectLink(source);
    rejectLink(destination);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        throw InstallerFailure("파일 이동 실패: " + source.filename().string() + " → " +
                               destination.filename().string() + ": " + platform::errnoText(error));
    }
}

}  // namespace engine::FileState
