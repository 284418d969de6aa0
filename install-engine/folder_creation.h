// Making folders that the engine fills at once (the Applications folder, the instance data
// folders), whatever the process's umask.
//
// `createFolders` makes `path` and every missing folder above it, like
// std::filesystem::create_directories: an existing folder (or a link to one) is fine. Each folder
// it makes gets the usual mode, 0777 less the umask, with owner read, write and search added: a
// umask such as 0277 would otherwise leave it 0500, and the engine could not write into what it
// has just made. Folders that already exist keep their mode.
//
// Throws std::filesystem::filesystem_error ("cannot create directories", `path`) with the errno
// of the failing step, as create_directories does. Safe from any thread.
#pragma once

#include <filesystem>

namespace engine {

void createFolders(const std::filesystem::path& path);

}  // namespace engine
