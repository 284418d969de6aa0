/*
 * Finds the user's home, temporary and cache folders. Each prefers an environment variable and
 * otherwise falls back to the password database, "/tmp" or ".cache" under the home folder.
 */
#include "platform/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace platform {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the limit is indeterminate; a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked; an
    // empty pw_dir also counts as unknown.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return result->pw_dir;
    }
    throw std::runtime_error("the home directory of the current user is unknown");
}

std::filesystem::path temporaryDirectory() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        return tmp;
    }
    return "/tmp";
}

std::filesystem::path cacheDirectory() {
    // A relative XDG_CACHE_HOME is invalid by the base-directory rules and must be ignored.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        return cache;
    }
    // Throws as homeDirectory() does when no home folder is known.
    return homeDirectory() / ".cache";
}

}  // namespace platform
