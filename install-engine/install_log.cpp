#include "install-engine/install_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "install-engine/folder_creation.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/posix_error.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"
#include "platform/user_directories.h"
#include "platform/uuid.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

constexpr size_t olderLogsKept = 9;

bool isLogName(const std::string& name) {
    return name.starts_with("installer-") && fs::path(name).extension() == ".log";
}

// Names sort by the code points of their composed form; a name that is no UTF-8 sorts by its
// bytes. For the ASCII names written here that is plain byte order, oldest first.
std::string sortKey(const std::string& name) {
    return platform::composed(name).value_or(name);
}

// Deletes the oldest logs so that, with the one about to be created, at most ten remain. A log
// that cannot be deleted is left for the next start to try again.
void removeOlderLogs(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> logs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (isLogName(name)) {
            logs.emplace_back(sortKey(name), entry.path());
        }
    }
    if (logs.size() <= olderLogsKept) {
        return;
    }
    std::sort(logs.begin(), logs.end());
    for (size_t index = 0; index < logs.size() - olderLogsKept; ++index) {
        std::error_code ignored;
        fs::remove_all(logs[index].second, ignored);
    }
}

// The message as one entry that no text can break up. A line break in it (a tool's output in a
// failure description, or one smuggled into a manifest's version) continues the entry on a line
// indented by two blanks, so every line that begins with a time stamp is an entry of its own and
// multi-line descriptions stay legible. Every other control character, the Unicode line and
// paragraph separators and bytes that are no UTF-8 are escaped, because viewers treat a lone
// carriage return or U+2028 as a line break too. Tabs stay: they break no line.
std::string entryText(std::string_view message) {
    std::string text;
    for (size_t start = 0;;) {
        size_t end = message.find('\n', start);
        text += platform::escapeControls(message.substr(start, end == message.npos ? end : end - start), U"\t");
        if (end == message.npos) {
            return text;
        }
        text += "\n  ";
        start = end + 1;
    }
}

// Every line is written by opening the file anew, so the owner must be able to write it. A umask
// such as 0277 would create it read-only and silently lose every line; the other bits stay as the
// umask left them.
void grantOwnerReadAndWrite(int file, const fs::path& path) {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        throw platform::posixError(errno, "stat", path);
    }
    constexpr mode_t ownerReadWrite = S_IRUSR | S_IWUSR;
    if ((status.st_mode & ownerReadWrite) != ownerReadWrite &&
        ::fchmod(file, (status.st_mode & 07777) | ownerReadWrite) != 0) {
        throw platform::posixError(errno, "chmod", path);
    }
}

}  // namespace

InstallLog::InstallLog(const std::optional<fs::path>& directory) {
    fs::path folder = directory ? *directory : platform::homeDirectory() / "Library/Logs/QuillmereInstaller";
    createFolders(folder);
    removeOlderLogs(folder);
    url_ = folder / ("installer-" + std::to_string(platform::unixSecondsNow()) + "-" + platform::randomUuid() + ".log");
    platform::UniqueFd file(::open(url_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
        throw platform::posixError(errno, "create", url_);
    }
    grantOwnerReadAndWrite(file.get(), url_);
}

void InstallLog::write(const std::string& message) noexcept {
    try {
        std::lock_guard guard(lock_);
        // Opened for every line and never created again: once someone removes the file, the
        // lines of this process are lost rather than scattered over a new file.
        platform::UniqueFd file(::open(url_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!file) {
            return;
        }
        // The stamp is read here, under the lock, so that the lines' order and their stamps agree.
        // A failed write (a full disk) loses the rest of the line, like any other failure here.
        platform::writeAll(file.get(), platform::iso8601Now() + " " + entryText(message) + "\n", url_);
    } catch (...) {
        // Logging never fails visibly; a line that cannot even be formed is lost like any other.
    }
}

}  // namespace engine
