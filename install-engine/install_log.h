// The installer's log file: one per start of the installer, shared by all its attempts.
//
// The constructor creates the log folder (by default "Library/Logs/QuillmereInstaller" under the
// home directory; a folder passed in is used as it is), deletes the oldest "installer-*.log"
// entries beyond the newest nine (by name, silently skipping any that cannot go), and creates an
// empty "installer-SECONDS-UUID.log". Whatever the umask, the folders it makes get owner read,
// write and search (see createFolders) and the file owner read and write, so that no line is
// lost to a umask such as 0277. It throws std::filesystem::filesystem_error when the folder
// cannot be created or listed, std::system_error ("create PATH: …", "chmod PATH: …") when the
// file cannot be written, and std::runtime_error when the home directory is unknown.
//
// `write` appends one entry "TIMESTAMP MESSAGE\n" (ISO 8601, UTC, whole seconds), may be called
// from any thread and never throws. Only an entry's first line begins with a time stamp: a line
// break in the message continues it on a line indented by two blanks, and other control
// characters, U+2028, U+2029 and bytes that are no UTF-8 are written as escapes ("\x0D",
// "\u2028", "\xFF"); tabs stay. An entry that cannot be written is lost silently, and a log
// file removed by someone else is not created again. Writes are serialised by the object's lock
// and each entry reaches the file, whole, before `write` returns; nothing is buffered.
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
