// Keeps two installer processes of the same user from running install attempts at once.
//
// Constructing an InstallationLock opens (creating it with mode 0600 when missing) the lock file
// at `path` without following a symbolic link, and takes an exclusive, non-blocking whole-file
// lock on it; the object holds that lock until it is destroyed. A lock file of the user's own that
// lost its permissions is given mode 0600 again; nothing else is ever changed, and the file is
// never written or deleted.
//
// Throws InstallerFailure "설치 잠금 파일을 열 수 없습니다: PATH (errno N: TEXT)" when the file cannot
// be opened, and "다른 설치기가 실행 중입니다." at once when another holder has the lock; a failed
// construction leaves nothing open. Belongs to one thread; not copyable or movable.
#pragma once

#include <filesystem>

#include "platform/unique_fd.h"

namespace engine {

class InstallationLock {
public:
    explicit InstallationLock(const std::filesystem::path& path);
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;
    ~InstallationLock();

private:
    platform::UniqueFd descriptor_;
};

}  // namespace engine
