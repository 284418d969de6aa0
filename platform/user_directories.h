// The current user's folders.
//
// `homeDirectory()` is $HOME when set and not empty, else the password database's entry for the
// real user id; it throws std::runtime_error when neither gives a folder. `temporaryDirectory()` is
// $TMPDIR when set and not empty, else "/tmp". `cacheDirectory()` (the user's caches folder) is
// $XDG_CACHE_HOME when it is an absolute path, else ".cache" in the home directory, and throws as
// `homeDirectory()` does. All read the environment on every call and are safe to call from any
// thread as long as nobody changes the environment meanwhile.
#pragma once

#include <filesystem>

namespace platform {

std::filesystem::path homeDirectory();
std::filesystem::path temporaryDirectory();
std::filesystem::path cacheDirectory();

}  // namespace platform
