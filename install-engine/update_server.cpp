/*
 * Downloads the release manifest into a uniquely named temporary file, checks its size on disk
 * against the cap, then reads and decodes it. A scope guard deletes the file on return or throw,
 * and ignores any failure to remove it.
 */
#include "install-engine/update_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "install-engine/installer_failure.h"
#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/scope_exit.h"
#include "platform/unique_fd.h"
#include "platform/user_directories.h"
#include "platform/uuid.h"

namespace engine::UpdateServer {

ReleaseManifest latest(const WebAddress& manifestAddress, Cancellation& cancellation, DownloadTimeouts timeouts) {
    const std::filesystem::path file = platform::temporaryDirectory() / platform::randomUuid();
    platform::ScopeExit removeFile([&file] {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    });

    // The progress callback ignores every report.
    Download download(file, cancellation, maximumManifestBytes, [](std::optional<double>) {}, timeouts);
    download.fetch(manifestAddress);

    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throw platform::posixError(errno, "open", file);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw platform::posixError(errno, "stat", file);
    }
    // The size is read from the open descriptor before reading, so a file over the cap is refused
    // without being read into memory.
    if (status.st_size > maximumManifestBytes) {
        throw InstallerFailure("배포 정보가 너무 큽니다.");
    }
    std::string contents = platform::readToEnd(fd.get(), file);
    return ReleaseManifest::decode(contents);
}

}  // namespace engine::UpdateServer
