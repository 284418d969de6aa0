/*
 * Reads a whole file by opening it close-on-exec and reading in 64 KiB chunks until end of file.
 * It throws the POSIX error of a failed open or read.
 */
#include "platform/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_error.h"
#include "platform/unique_fd.h"

namespace platform {

std::string readFileContents(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw posixError(errno, "open", path);
    }
    std::string contents;
    struct stat status {};
    // The size from fstat only reserves memory. A file that grows or shrinks meanwhile is still
    // read to its real end, and a failed fstat just skips the hint.
    if (::fstat(file.get(), &status) == 0 && status.st_size > 0) {
        contents.reserve(static_cast<std::size_t>(status.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, "read", path);
        }
        if (got == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace platform
