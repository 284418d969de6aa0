// Whole reads and writes on an open file descriptor, retried across interruptions and short
// transfers.
//
// Both throw the POSIX error of the failing call, naming the operation and `path` (used only for
// the message). The caller owns the descriptor. Safe from any thread on different descriptors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes every byte of `bytes`.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path);
// Reads from the current position to the end of the file.
std::string readToEnd(int fd, const std::filesystem::path& path);
// Reads from the current position until `size` bytes or the end of the file, whichever comes
// first.
std::string readUpTo(int fd, size_t size, const std::filesystem::path& path);

}  // namespace platform
