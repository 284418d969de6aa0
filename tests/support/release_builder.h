// Release archives for tests, made the way a real release is: a "Pendrel.app" bundle with an
// information property list, arm64 Mach-O stub executables for the main program and the backend, a
// few nested folders and a relative symbolic link; packed as a gzip-compressed tar file and signed
// with the `minisign` command-line tool.
//
// Every function throws std::runtime_error when a tool or the archive writer fails, and the file
// system's error when a file cannot be read. Not thread-safe with respect to the same folder;
// different folders may be used from different threads.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A minisign key pair without a password, made with `minisign -G`.
class SigningKey {
public:
    // Generates a new key pair in `folder` (created when missing).
    static SigningKey generate(const std::filesystem::path& folder);

    const std::filesystem::path& publicKeyFile() const { return publicKeyFile_; }
    const std::filesystem::path& secretKeyFile() const { return secretKeyFile_; }
    // The public-key text, base64-encoded as the product configuration carries it.
    std::string publicKeyBase64() const;
    // Signs `file` (`minisign -S`) and returns the signature text, base64-encoded as the release
    // manifest carries it. `legacy` makes a non-prehashed ("Ed") signature.
    std::string signBase64(const std::filesystem::path& file, bool legacy = false) const;

private:
    std::filesystem::path publicKeyFile_;
    std::filesystem::path secretKeyFile_;
};

using FolderModes = std::vector<std::pair<std::string, std::filesystem::perms>>;

struct ReleaseBundle {
    std::string version = "1.0.0";
    std::string bundleIdentifier = "dev.tql.quillmere";
    std::string executableName = "Pendrel";
    std::string minimumSystemVersion = "14.0";
    // Extra bytes of filler data spread over a few files, for larger releases.
    std::uintmax_t fillerBytes = 0;
    // Modes that the release archive states for folders of the bundle, by path below the bundle
    // ("" is the bundle itself): read-only folders as some releases ship them. Only the archive
    // carries them; the folders written on disk keep ordinary modes, so that whoever builds the
    // release can read them, root or not.
    FolderModes folderModes = {};
};

// Writes the bundle "Pendrel.app" into `folder` and returns its path. The file
// "Contents/Resources/version.txt" holds the version, so tests can tell installed bundles apart.
std::filesystem::path writeBundle(const std::filesystem::path& folder, const ReleaseBundle& release);

// Packs `bundle` (its last component becomes the archive's top folder) into `archive` as a
// gzip-compressed tar file, each folder listed before what it holds, links stored as links. The
// folders named in `folderModes` get those modes in the archive instead of their own.
void packBundle(const std::filesystem::path& bundle, const std::filesystem::path& archive,
                const FolderModes& folderModes = {});

// Both of the above: a release archive at `archive`, staged in a folder beside it.
void buildReleaseArchive(const std::filesystem::path& archive, const ReleaseBundle& release);

// The bytes of a minimal 64-bit arm64 Mach-O executable header, as the bundle's stubs hold.
std::string arm64MachOStub();

// Base64 (RFC 4648, padded) of `bytes`.
std::string base64(const std::string& bytes);

// Runs a shell command; throws with the command and its status when it fails.
void runShell(const std::string& command);
// Quotes `text` for the shell.
std::string shellQuote(const std::string& text);

}  // namespace testsupport
