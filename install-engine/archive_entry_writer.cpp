#include "install-engine/archive_entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "install-engine/file_state.h"
#include "install-engine/installer_failure.h"
#include "platform/open_beneath.h"
#include "platform/posix_error.h"
#include "platform/unicode_text.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// The file primitives' refusal of a symbolic link, raised here for entries found through a handle.
[[noreturn]] void refuseLink(const fs::path& path) {
    throw InstallerFailure("심볼릭 링크 경로는 사용할 수 없습니다: " + path.string());
}

[[noreturn]] void throwErrno(std::string_view operation, const fs::path& path) {
    throw platform::posixError(errno, operation, path);
}

// lstat of `name` in the folder `parent` (`path` names it in messages): false when nothing is
// there, and the file primitives' refusal when a symbolic link is.
bool statRefusingLink(int parent, const std::string& name, const fs::path& path, struct stat& status) {
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            throwErrno("lstat", path);
        }
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        refuseLink(path);
    }
    return true;
}

// NFC of `text`; text that is no valid UTF-8 is compared byte for byte.
std::string composed(const std::string& text) {
    return platform::composed(text).value_or(text);
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > start) {
            components.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return components;
}

std::string joined(const std::vector<std::string>& components, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            path += '/';
        }
        path += components[i];
    }
    return path;
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Sets the modification time and leaves the access time alone.
void applyTime(int fd, const std::optional<struct timespec>& time, const fs::path& path) {
    if (!time) {
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, *time};
    if (::futimens(fd, times) != 0) {
        throwErrno("futimens", path);
    }
}

}  // namespace

ArchiveEntryWriter::ArchiveEntryWriter(fs::path destination, std::string bundleName, std::uint64_t maxBytes)
    : destination_(std::move(destination)), bundleName_(std::move(bundleName)), maxBytes_(maxBytes) {
    FileState::rejectLink(destination_);
    root_.reset(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root_) {
        throwErrno("open", destination_);
    }
}

void ArchiveEntryWriter::write(const TarEntry& entry) {
    const TarEntryInfo& info = entry.info;
    std::vector<std::string> components = validatedComponents(info);
    recordEntry(entry, components);
    int parent = createParentDirectories(components);

    const std::string& name = components.back();
    const std::string relative = joined(components, components.size());
    const fs::path url = destination_ / relative;
    struct stat status {};
    statRefusingLink(parent, name, url, status);

    const Attributes attributes{info.permissions ? static_cast<mode_t>(*info.permissions & 0777) : mode_t{0755},
                                info.modificationTime};
    switch (info.type) {
    case ContainerEntryType::directory:
        ensureDirectory(parent, name, url);
        directories_.push_back({relative, attributes});
        break;
    case ContainerEntryType::regular:
        writeFile(parent, name, url, entry, attributes);
        break;
    case ContainerEntryType::symbolicLink:
        validateLink(info.linkName, components);
        if (::symlinkat(info.linkName.c_str(), parent, name.c_str()) != 0) {
            throwErrno("symlink", url);
        }
        links_.push_back(components);
        break;
    default:
        // validatedComponents has refused every other kind.
        break;
    }
}

std::vector<std::string> ArchiveEntryWriter::validatedComponents(const TarEntryInfo& info) const {
    const std::string& name = info.name;
    std::vector<std::string> components = splitPath(name);
    bool unsafe = name.starts_with('/') || name.find('\\') != std::string::npos || holdsNul(name) ||
                  components.empty() || composed(components.front()) != composed(bundleName_);
    for (const std::string& component : components) {
        unsafe = unsafe || component == ".." || component == ".";
    }
    unsafe = unsafe || (info.type != ContainerEntryType::directory && info.type != ContainerEntryType::regular &&
                        info.type != ContainerEntryType::symbolicLink);
    if (unsafe) {
        throw InstallerFailure("안전하지 않은 압축 항목: " + name);
    }
    return components;
}

void ArchiveEntryWriter::recordEntry(const TarEntry& entry, const std::vector<std::string>& components) {
    if (!seenPaths_.insert(composed(joined(components, components.size()))).second) {
        throw InstallerFailure("중복 압축 항목: " + entry.info.name);
    }
    std::uint64_t size = entry.data ? entry.data->size : 0;
    if (maxBytes_ - writtenBytes_ < size) {
        throw InstallerFailure("압축 해제 크기 제한 초과");
    }
    writtenBytes_ += size;
}

int ArchiveEntryWriter::createParentDirectories(const std::vector<std::string>& components) {
    const size_t parents = components.size() - 1;
    size_t kept = 0;
    while (kept < parents && kept < openComponents_.size() && openComponents_[kept] == components[kept]) {
        ++kept;
    }
    openComponents_.resize(kept);
    openDirectories_.resize(kept);
    for (size_t i = kept; i < parents; ++i) {
        int at = i == 0 ? root_.get() : openDirectories_.back().get();
        const fs::path path = destination_ / joined(components, i + 1);
        ensureDirectory(at, components[i], path);
        platform::UniqueFd directory(
            platform::openBeneath(at, components[i], O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory) {
            throwErrno("open", path);
        }
        openComponents_.push_back(components[i]);
        openDirectories_.push_back(std::move(directory));
    }
    return parents == 0 ? root_.get() : openDirectories_.back().get();
}

void ArchiveEntryWriter::ensureDirectory(int parent, const std::string& name, const fs::path& path) {
    struct stat status {};
    if (!statRefusingLink(parent, name, path, status)) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            throwErrno("mkdir", path);
        }
        // The umask may have taken bits from 0700 (0277 leaves 0500, and nothing could be written
        // below), so the mode is set again on the folder just made.
        platform::UniqueFd made(platform::openBeneath(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!made) {
            throwErrno("open", path);
        }
        if (::fchmod(made.get(), 0700) != 0) {
            throwErrno("chmod", path);
        }
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        throw InstallerFailure("압축 항목 경로가 디렉터리가 아닙니다.");
    }
}

void ArchiveEntryWriter::writeFile(int parent, const std::string& name, const fs::path& url, const TarEntry& entry,
                                   const Attributes& attributes) {
    if (!entry.data) {
        throw InstallerFailure("압축 파일 데이터 누락");
    }
    // O_EXCL never replaces anything, and with RESOLVE_NO_SYMLINKS the kernel refuses a link that
    // appeared at this name since the check above.
    platform::UniqueFd file(platform::openBeneath(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) {
        throwErrno("create", url);
    }
    for (std::string_view piece = entry.data->read(); !piece.empty(); piece = entry.data->read()) {
        while (!piece.empty()) {
            ssize_t written = ::write(file.get(), piece.data(), piece.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("write", url);
            }
            piece.remove_prefix(static_cast<size_t>(written));
        }
    }
    if (::fchmod(file.get(), attributes.permissions) != 0) {
        throwErrno("chmod", url);
    }
    applyTime(file.get(), attributes.modificationTime, url);
}

void ArchiveEntryWriter::validateLink(const std::string& target, const std::vector<std::string>& components) const {
    if (target.empty() || target.starts_with('/') || target.find('\\') != std::string::npos || holdsNul(target)) {
        throw InstallerFailure("안전하지 않은 심볼릭 링크");
    }
    // The walk may never reach the extraction root (depth 0), not even on its way back.
    long depth = static_cast<long>(components.size()) - 1;
    for (const std::string& component : splitPath(target)) {
        if (component == "..") {
            --depth;
        } else if (component != ".") {
            ++depth;
        }
        if (depth < 1) {
            throw InstallerFailure("번들 외부를 가리키는 심볼릭 링크");
        }
    }
    if (components.size() < 2) {
        throw InstallerFailure("앱 루트는 심볼릭 링크일 수 없습니다.");
    }
}

// The lexical walk of validateLink trusts every component to be a directory, but a component may
// be a link the archive made: with "cur -> ." the target "cur/.." of a second link names the
// extraction root. Now that every entry is in place, each link is resolved the way the system
// will resolve it, following the links it meets, and must never leave its bundle.
void ArchiveEntryWriter::checkLinksStayInBundle() const {
    constexpr int maximumHops = 40;
    for (const std::vector<std::string>& link : links_) {
        // The resolved location below the bundle, one real component at a time.
        std::vector<std::string> location(link.begin() + 1, link.end());
        std::vector<std::string> pending;
        int hops = 0;
        auto follow = [&] {
            const std::string path = joined(link, 1) + "/" + joined(location, location.size());
            char target[PATH_MAX];
            ssize_t length = ::readlinkat(root_.get(), path.c_str(), target, sizeof target);
            location.pop_back();
            if (length < 0) {
                throwErrno("readlink", destination_ / path);
            }
            std::vector<std::string> parts = splitPath(std::string(target, static_cast<size_t>(length)));
            pending.insert(pending.end(), parts.rbegin(), parts.rend());
        };
        follow();
        while (!pending.empty() && hops < maximumHops) {
            std::string component = std::move(pending.back());
            pending.pop_back();
            if (component == ".") {
                continue;
            }
            if (component == "..") {
                if (location.empty()) {
                    throw InstallerFailure("번들 외부를 가리키는 심볼릭 링크");
                }
                location.pop_back();
                continue;
            }
            location.push_back(std::move(component));
            struct stat status {};
            const std::string path = joined(link, 1) + "/" + joined(location, location.size());
            // A missing component is taken as a plain name: nothing else will be written here.
            if (::fstatat(root_.get(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                ++hops;
                follow();
            }
        }
    }
}

void ArchiveEntryWriter::finishDirectories(const Cancellation& cancellation) {
    checkLinksStayInBundle();
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
        cancellation.check();
        const fs::path path = destination_ / it->relativePath;
        platform::UniqueFd directory(
            platform::openBeneath(root_.get(), it->relativePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory) {
            throwErrno("open", path);
        }
        if (::fchmod(directory.get(), it->attributes.permissions) != 0) {
            throwErrno("chmod", path);
        }
        applyTime(directory.get(), it->attributes.modificationTime, path);
    }
}

}  // namespace engine
