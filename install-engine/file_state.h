// The engine's file primitives. None of them follows a symbolic link, not even one named with a
// trailing "/": each works on the entry's own path, trailing separators dropped. A path whose last
// component is "." or ".." is refused by `rejectLink`, `remove` and `rename` before anything is
// touched: with the link message when the entry it goes through is a symbolic link, else with the
// POSIX error EINVAL.
//
// - `exists`: true when lstat succeeds, whatever the entry is (a dangling link included).
// - `rejectLink`: throws InstallerFailure "심볼릭 링크 경로는 사용할 수 없습니다: " + path when the
//   entry is a symbolic link; a missing entry passes; another lstat failure throws the POSIX error.
// - `remove`: refuses a link as rejectLink does, does nothing when the entry is missing, else
//   removes it with everything under it by `removeTree`, which also empties the user's own folders
//   that lack owner permissions (its std::filesystem error passes through unchanged).
// - `rename`: refuses a link at either end, then moves the entry with one atomic rename that
//   never replaces anything at the destination; a failure throws InstallerFailure
//   "파일 이동 실패: SOURCE → DESTINATION: " + the system's text.
//
// Stateless; safe on different paths from any thread.
#pragma once

#include <filesystem>

namespace engine::FileState {

bool exists(const std::filesystem::path& path);
void rejectLink(const std::filesystem::path& path);
void remove(const std::filesystem::path& path);
void rename(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace engine::FileState
