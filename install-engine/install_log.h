// The installer's log file: one per start of the installer, shared by all its attempts.
//
// The constructor creates the log folder (by default "Library/Logs/QuillmereInstaller" under the
// home directory), deletes the oldest "installer-*.log" files beyond the newest nine, and creates
// an empty "installer-SECONDS-UUID.log"; it throws the file system's error when the folder or the
// file cannot be made. `write` appends one line "TIMESTAMP MESSAGE\n", may be called from any
// thread and never throws: a line that cannot be written is lost silently.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace engine {

class InstallLog {
public:
    explicit InstallLog(const std::optional<std::filesystem::path>& directory = std::nullopt);
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;

    const std::filesystem::path& url() const { return url_; }
    void write(const std::string& message) noexcept;

private:
    std::filesystem::path url_;
    std::mutex lock_;
};

}  // namespace engine
