#include "platform/user_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/unicode_text.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr size_t kPathBufferSize = 4096;
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<pid_t> parsePid(std::string_view name) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid < 1) {
        return std::nullopt;
    }
    return pid;
}

// The real user id is the first of the four ids on the "Uid:" line of /proc/PID/status.
std::optional<uid_t> realUid(int processFolder) {
    UniqueFd status(::openat(processFolder, "status", O_RDONLY | O_CLOEXEC));
    if (!status) {
        return std::nullopt;
    }
    // The "Uid:" line comes within the first kilobyte on every kernel in use.
    char buffer[2048];
    ssize_t length;
    do {
        length = ::read(status.get(), buffer, sizeof buffer - 1);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string_view text(buffer, static_cast<size_t>(length));
    size_t line = text.find("\nUid:");
    if (line == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(line + 5);
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);
    uid_t uid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error != std::errc()) {
        return std::nullopt;
    }
    return uid;
}

// Whether `path` itself is the process's executable file. It tells a removed executable, which
// the kernel reports with kDeletedSuffix appended, from one whose name merely ends that way.
bool namesExecutable(int processFolder, std::string_view path) {
    struct stat running {};
    struct stat named {};
    return ::fstatat(processFolder, "exe", &running, 0) == 0 && ::stat(std::string(path).c_str(), &named) == 0 &&
           running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

std::optional<std::string> executablePath(int processFolder) {
    char buffer[kPathBufferSize] = {};
    ssize_t length = ::readlinkat(processFolder, "exe", buffer, sizeof buffer - 1);
    if (length < 1) {
        return std::nullopt;
    }
    // Like the platform's own path call, the path ends at its first NUL byte.
    std::string_view path(buffer, ::strnlen(buffer, static_cast<size_t>(length)));
    if (path.ends_with(kDeletedSuffix) && !namesExecutable(processFolder, path)) {
        // The kernel marks an executable whose file was removed or replaced (as an update does)
        // by this suffix; the process still runs from where that file was.
        path.remove_suffix(kDeletedSuffix.size());
    }
    return decodeUtf8Lossy(path);
}

class ProcUserProcesses final : public UserProcesses {
public:
    std::optional<std::vector<UserProcess>> list() override {
        std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
        if (!proc) {
            return std::nullopt;
        }
        const uid_t user = ::getuid();
        std::vector<UserProcess> processes;
        size_t count = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(proc.get());
            if (entry == nullptr) {
                break;
            }
            std::optional<pid_t> pid = parsePid(entry->d_name);
            if (!pid) {
                continue;
            }
            // Everything of one process is read through one folder descriptor, so a reused
            // identifier cannot mix the user of one process with the path of another.
            UniqueFd folder(::openat(::dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder || realUid(folder.get()) != user) {
                continue;
            }
            // Every process of the user takes a slot, whether or not its path can be read.
            if (++count >= kMaxProcesses) {
                return std::nullopt;
            }
            if (std::optional<std::string> path = executablePath(folder.get())) {
                processes.push_back({*pid, std::move(*path)});
            }
        }
        if (errno != 0) {
            return std::nullopt;
        }
        return processes;
    }

    int signal(pid_t pid, int signal) override {
        return ::kill(pid, signal) == 0 ? 0 : errno;
    }
};

}  // namespace

UserProcesses& UserProcesses::system() {
    static ProcUserProcesses instance;
    return instance;
}

}  // namespace platform
