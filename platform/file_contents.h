// Reads a whole file into memory, for the small files the installer loads at once (its
// configuration, the product icon).
//
// `readFileContents` follows a symbolic link as a plain open does, and throws the POSIX error
// (std::system_error naming "open" or "read" and the path) when the file cannot be opened or read.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

std::string readFileContents(const std::filesystem::path& path);

}  // namespace platform
