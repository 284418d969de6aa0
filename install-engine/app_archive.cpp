#include "install-engine/app_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "install-engine/archive_entry_writer.h"
#include "install-engine/file_state.h"
#include "install-engine/gzip_decoder.h"
#include "install-engine/installer_failure.h"
#include "install-engine/tar_reader.h"
#include "platform/posix_error.h"
#include "platform/scope_exit.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace engine::AppArchive {

namespace {

constexpr char payloadName[] = ".payload.tar";

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::posixError(errno, "write", path);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Decodes the archive into `payload` and returns the decoded size. The cap and the cancellation
// are tested before each piece is written, so memory stays at one piece whatever the archive
// claims, and nothing past the cap reaches the disk.
std::uint64_t decompressGzip(const fs::path& archive, int payload, const fs::path& payloadPath,
                             std::uint64_t maxBytes, const Cancellation& cancellation) {
    platform::UniqueFd input(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) {
        throw platform::posixError(errno, "open", archive);
    }
    std::uint64_t total = 0;
    gunzip(input.get(), [&](std::string_view piece) {
        cancellation.check();
        if (piece.size() > maxBytes - total) {
            throw InstallerFailure("압축 해제 크기 제한 초과");
        }
        writeAll(payload, piece, payloadPath);
        total += piece.size();
    });
    cancellation.check();
    return total;
}

}  // namespace

void extract(const fs::path& archive, const fs::path& target, const std::string& bundleName,
             const Cancellation& cancellation, std::uint64_t maxBytes, const ProgressOperation& progress) {
    cancellation.check();
    FileState::rejectLink(target);
    if (FileState::exists(target)) {
        throw InstallerFailure("압축 해제 경로가 이미 존재합니다.");
    }
    if (::mkdir(target.c_str(), 0700) != 0) {
        throw platform::posixError(errno, "mkdir", target);
    }
    platform::UniqueFd targetDirectory(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!targetDirectory) {
        throw platform::posixError(errno, "open", target);
    }
    // Exactly 0700, whatever the umask took from the mode mkdir was given.
    if (::fchmod(targetDirectory.get(), 0700) != 0) {
        throw platform::posixError(errno, "chmod", target);
    }

    const fs::path payloadPath = target / payloadName;
    // Declared before the payload's handle, so that the handle is closed first and the file
    // removed after it, on every path.
    platform::ScopeExit removePayload([&] { ::unlinkat(targetDirectory.get(), payloadName, 0); });
    progress(InstallProgress("압축 해제 중…", std::nullopt, false));
    platform::UniqueFd payload(
        ::openat(targetDirectory.get(), payloadName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!payload) {
        throw platform::posixError(errno, "create", payloadPath);
    }
    const std::uint64_t total = decompressGzip(archive, payload.get(), payloadPath, maxBytes, cancellation);
    if (::lseek(payload.get(), 0, SEEK_SET) != 0) {
        throw platform::posixError(errno, "seek", payloadPath);
    }

    TarReader reader(payload.get());
    ArchiveEntryWriter writer(target, bundleName, maxBytes);
    progress(InstallProgress("앱 파일 배치 중…", 0.0, false));
    while (true) {
        // The entry (or the end) is read first and the cancellation looked at after, so a tar
        // that breaks off is reported as such even when the attempt is being cancelled.
        std::optional<TarEntry> entry = reader.next();
        cancellation.check();
        if (!entry) {
            break;
        }
        writer.write(*entry);
        double fraction =
            static_cast<double>(reader.consumed()) / static_cast<double>(std::max<std::uint64_t>(total, 1));
        progress(InstallProgress("앱 파일 배치 중…", std::min(fraction, 0.99), false));
    }
    writer.finishDirectories(cancellation);
    progress(InstallProgress("앱 파일 배치 완료", 1.0, false));
}

}  // namespace engine::AppArchive
