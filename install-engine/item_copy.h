// A copy of a whole file tree that never replaces anything: directories recursively, regular files
// with their contents and permission bits, symbolic links as links (never followed).
//
// Fails when anything exists at the destination, and on entries of any other kind (devices,
// FIFOs, sockets). Throws the POSIX error of the failing call, naming the operation and the path; a
// partial copy stays where it was written, for the caller's own clean-up. Safe from any thread on
// different destinations.
#pragma once

#include <filesystem>

namespace engine {

void copyItem(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace engine
