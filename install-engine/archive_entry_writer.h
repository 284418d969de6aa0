// Writes the entries of one release archive, in archive order, below an extraction root, and
// refuses whatever could leave the one application bundle or hide one file behind another.
//
// Every entry must lie under `bundleName` (the first path component, compared up to canonical
// Unicode equivalence), be a directory, a regular file or a symbolic link whose target stays in
// the bundle, be new (paths are compared in NFC, case-sensitively), and keep the sum of all data
// sizes within `maxBytes`. Nothing is ever written through a symbolic link, not even one the
// archive made a moment before: everything is created relative to an open handle on the root,
// and the kernel refuses links and escapes on the way (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where it has it). Parents are created with mode 0700 and recorded nowhere;
// files get their mode (masked with 0777, 0755 when absent) and time at once; directory entries
// keep 0700 until `finishDirectories`, which applies their attributes in reverse archive order.
// `finishDirectories` first resolves every link the archive made through the links it made, and
// refuses one that leads out of the bundle that way ("cur -> ." with "par -> cur/.."), which the
// lexical walk of each target alone cannot see.
//
// Refusals throw InstallerFailure with the fixed messages; a symbolic link at a parent or at the
// entry's own path throws the file primitives' link message; the system's errors throw
// std::system_error; `finishDirectories` throws CancellationError when cancelled. What was written
// before a failure stays. One writer serves one extraction on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "install-engine/cancellation.h"
#include "install-engine/tar_entry.h"
#include "platform/unique_fd.h"

namespace engine {

class ArchiveEntryWriter {
public:
    // `destination` must be an existing directory (a symbolic link there is refused).
    ArchiveEntryWriter(std::filesystem::path destination, std::string bundleName, std::uint64_t maxBytes);

    void write(const TarEntry& entry);
    void finishDirectories(const Cancellation& cancellation);

    // The sum of the data sizes of the entries accepted so far.
    std::uint64_t writtenBytes() const { return writtenBytes_; }

private:
    struct Attributes {
        mode_t permissions;
        std::optional<struct timespec> modificationTime;
    };
    struct DirectoryMetadata {
        std::string relativePath;
        Attributes attributes;
    };

    std::vector<std::string> validatedComponents(const TarEntryInfo& info) const;
    void recordEntry(const TarEntry& entry, const std::vector<std::string>& components);
    int createParentDirectories(const std::vector<std::string>& components);
    void ensureDirectory(int parent, const std::string& name, const std::filesystem::path& path);
    void writeFile(int parent, const std::string& name, const std::filesystem::path& url, const TarEntry& entry,
                   const Attributes& attributes);
    void validateLink(const std::string& target, const std::vector<std::string>& components) const;
    void checkLinksStayInBundle() const;

    std::filesystem::path destination_;
    std::string bundleName_;
    std::uint64_t maxBytes_;
    std::uint64_t writtenBytes_ = 0;
    std::unordered_set<std::string> seenPaths_;
    std::vector<DirectoryMetadata> directories_;
    // The components of every symbolic link written, for the final check of where they lead.
    std::vector<std::vector<std::string>> links_;

    platform::UniqueFd root_;
    // Handles on the parent folders of the last entry, one per component, so that the entries of
    // one folder do not walk and check the same parents again. A folder once checked stays a
    // folder: no entry can replace or remove anything.
    std::vector<std::string> openComponents_;
    std::vector<platform::UniqueFd> openDirectories_;
};

}  // namespace engine
