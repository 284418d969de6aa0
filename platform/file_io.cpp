/*
 * Loops over write and read until the whole request is done, retrying on EINTR and throwing a
 * POSIX error for any other failure. The descriptor's position advances as bytes move.
 */
#include "platform/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_error.h"

namespace platform {

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, "write", path);
        }
        // A short write is normal for pipes and sockets; dropping the written prefix resumes with
        // the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

std::string readToEnd(int fd, const std::filesystem::path& path) {
    std::string contents;
    struct stat status {};
    // The fstat size is only a capacity hint; reading stops at end of file regardless.
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        contents.reserve(static_cast<size_t>(status.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, "read", path);
        }
        if (got == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<size_t>(got));
    }
}

std::string readUpTo(int fd, size_t size, const std::filesystem::path& path) {
    // The buffer is sized up front and trimmed to what arrived. Asking for 10 bytes with 4 left
    // returns those 4, and at end of file it returns an empty string.
    std::string bytes(size, '\0');
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::read(fd, bytes.data() + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, "read", path);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace platform
