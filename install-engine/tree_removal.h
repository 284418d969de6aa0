// Removes an entry with everything under it: the one way the engine removes trees of its own
// (work directories, the staging and backup siblings of a swap, a previous bundle).
//
// Unlike a plain recursive removal it also empties folders that lack owner write or search
// permission, as a release's modes or the launcher at run time may leave them: a folder that the
// current user owns is given owner read, write and search before it is emptied. A folder owned by
// someone else keeps its mode, whatever happens. Nothing is ever followed: a symbolic link, at the
// top or inside, is removed itself and never what it points to, and every step works relative to
// an open handle on the folder above, so nothing outside the tree is reached even if the tree
// changes meanwhile.
//
// A missing entry is no error. A failure (a folder of another user's, say) throws
// std::filesystem::filesystem_error as std::filesystem::remove_all does: "cannot remove all" with
// the top path and the entry that failed, or "cannot remove" with the top path when only the top
// itself is left; what was removed before stays removed. Safe on different trees from any thread.
#pragma once

#include <filesystem>

namespace engine {

void removeTree(const std::filesystem::path& path);

}  // namespace engine
