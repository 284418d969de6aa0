// The root under which the system volume's fixed paths are resolved.
//
// The folder named by the environment variable QUILLMERE_SYSTEM_ROOT, or "/" when it is unset or
// empty. Tests and the demo point it at a folder holding stand-in system tools; on a plain Linux
// host the tools are missing there, so whatever needs them fails closed. Read on every call, so a
// test may change it between runs; safe from any thread while nobody changes the environment.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

std::filesystem::path systemRoot();
// `absolute` is a path of the system volume such as "/usr/bin/codesign"; the result is that path
// under systemRoot().
std::filesystem::path systemPath(std::string_view absolute);

}  // namespace platform
