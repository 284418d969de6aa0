// Putting what was written on stable storage before something older is given up for it.
//
// A file system keeps written data and renames in memory for a while and writes them back in an
// order of its own choosing (delayed allocation can leave a renamed file empty after a power cut).
// Whoever must know that a tree or a folder's entries would survive a power cut before it discards
// the only other copy asks for it here. Each call blocks until the kernel reports the data written
// back, and throws a POSIX error (`std::system_error`, see platform/posix_error.h) naming the
// operation and the path when that fails: the data may then be lost and must not be relied on.
// Neither call follows a symbolic link at `path`. Safe from any thread.
#pragma once

#include <filesystem>

namespace platform {

// Writes back everything of the file system that holds the entry at `path` (syncfs), so every
// file and folder of a tree there: one call however many files the tree has, which also writes
// back what other programs left unwritten on that file system. bench/sync compares it with an
// fsync of each file and folder.
void syncFileSystem(const std::filesystem::path& path);

// Writes back the folder at `path` itself: the entries created, renamed or removed in it.
void syncFolder(const std::filesystem::path& path);

}  // namespace platform
