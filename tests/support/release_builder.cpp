/*
 * Builds signed release archives for tests: writeBundle lays out an app bundle on disk, packBundle
 * streams that tree through libarchive into a gzip-compressed GNU tar, and buildReleaseArchive
 * chains the two through a staging folder it clears before and after. SigningKey drives the
 * minisign command through shellQuote and runShell and returns file contents in base64. Folder
 * modes given for an archive reach only its tar headers, never the files on disk.
 */
#include "tests/support/release_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "tests/support/noise.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;

namespace testsupport {

// Wraps the text in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

void runShell(const std::string& command) {
    // The status is std::system's raw result, not decoded into an exit code, and any non-zero
    // value counts as failure.
    int status = std::system(command.c_str());
    if (status != 0) {
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
    }
}

// Encodes whole three-byte groups as four characters, then pads a one- or two-byte tail: "M" gives
// "TQ==", "Ma" gives "TWE=", and empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Casting each char to uint8_t keeps bytes above 0x7F from sign-extending into the higher
        // bits.
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (size_t rest = bytes.size() - i; rest > 0) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        if (rest == 2) {
            n |= uint8_t(bytes[i + 1]) << 8;
        }
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        // With one tail byte only two characters carry data, so the third is '=' as well.
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

SigningKey SigningKey::generate(const fs::path& folder) {
    fs::create_directories(folder);
    SigningKey key;
    key.publicKeyFile_ = folder / "minisign.pub";
    key.secretKeyFile_ = folder / "minisign.key";
    // Old key files are removed first, so a reused folder ends up with the newly generated pair.
    fs::remove(key.publicKeyFile_);
    fs::remove(key.secretKeyFile_);
    // -W makes the key without a password; standard input from /dev/null keeps the tool from
    // waiting on a terminal.
    runShell("minisign -G -W -p " + shellQuote(key.publicKeyFile_) + " -s " + shellQuote(key.secretKeyFile_) +
             " >/dev/null </dev/null");
    return key;
}

std::string SigningKey::publicKeyBase64() const {
    return base64(readFile(publicKeyFile_));
}

std::string SigningKey::signBase64(const fs::path& file, bool legacy) const {
    fs::path signature = file.string() + ".minisig";
    fs::remove(signature);
    runShell("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shellQuote(secretKeyFile_) + " -m " +
             shellQuote(file) + " -x " + shellQuote(signature) + " >/dev/null </dev/null");
    std::string text = readFile(signature);
    fs::remove(signature);
    // The whole signature file, comment lines included, is encoded.
    return base64(text);
}

std::string arm64MachOStub() {
    // mach_header_64, little-endian: MH_MAGIC_64, CPU_TYPE_ARM64, CPU_SUBTYPE_ARM64_ALL,
    // MH_EXECUTE, no load commands.
    const uint32_t words[] = {0xFEEDFACF, 0x0100000C, 0, 2, 0, 0, 0, 0};
    std::string bytes;
    for (uint32_t word : words) {
        // Each word is emitted low byte first, giving 32 bytes in little-endian order.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>((word >> shift) & 0xFF);
        }
    }
    return bytes;
}

fs::path writeBundle(const fs::path& folder, const ReleaseBundle& release) {
    fs::path bundle = folder / "Pendrel.app";
    fs::path contents = bundle / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources/backend");
    fs::create_directories(contents / "Resources/locales/ko.lproj");
    fs::create_directories(contents / "Frameworks/Engine.framework/Versions/A");

    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "  <key>CFBundleIdentifier</key>\n  <string>" + release.bundleIdentifier + "</string>\n"
              "  <key>CFBundleShortVersionString</key>\n  <string>" + release.version + "</string>\n"
              "  <key>CFBundleExecutable</key>\n  <string>" + release.executableName + "</string>\n"
              "  <key>LSMinimumSystemVersion</key>\n  <string>" + release.minimumSystemVersion + "</string>\n"
              "</dict>\n</plist>\n");
    // Owner rwx, group and others r-x, so the stubs can be read and run by anyone.
    const fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& program : {contents / "MacOS" / release.executableName,
                                    contents / "Resources/backend/quillmere-back"}) {
        writeFile(program, arm64MachOStub());
        fs::permissions(program, executable);
    }
    writeFile(contents / "Resources/version.txt", release.version + "\n");
    writeFile(contents / "Resources/locales/ko.lproj/Localizable.strings", "\"title\" = \"펜드렐\";\n");
    writeFile(contents / "Frameworks/Engine.framework/Versions/A/Engine", "engine " + release.version + "\n");
    // The link target is relative, so it still resolves after the bundle is packed and unpacked
    // elsewhere.
    fs::create_directory_symlink("A", contents / "Frameworks/Engine.framework/Versions/Current");

    if (release.fillerBytes > 0) {
        // Pseudo-random filler so that gzip cannot shrink it to nothing.
        fs::create_directories(contents / "Resources/data");
        // Filler is cut into files of at most 8 MiB: 20 MiB gives blob-0 and blob-1 of 8 MiB and
        // blob-2 of 4 MiB.
        const std::uintmax_t perFile = 8 * 1024 * 1024;
        // A fixed non-zero seed, as noise requires, so equal fillerBytes give identical blobs on
        // every build; the state carries over, so the blobs differ from each other.
        uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (std::uintmax_t written = 0, index = 0; written < release.fillerBytes; ++index) {
            std::uintmax_t size = std::min(perFile, release.fillerBytes - written);
            writeFile(contents / "Resources/data" / ("blob-" + std::to_string(index)), noise(size, state));
            written += size;
        }
    }
    return bundle;
}

namespace {

// Appends libarchive's message for the last error on this handle.
[[noreturn]] void throwArchiveError(struct archive* archive, const fs::path& path) {
    throw std::runtime_error("cannot write " + path.string() + ": " + archive_error_string(archive));
}

// Streams the file into the current entry in 64 KiB chunks; a short write counts as an archive
// error.
void writeEntryData(struct archive* archive, const fs::path& file, const fs::path& archivePath) {
    std::ifstream input(file, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    // The last read hits end of file and fails the stream, but gcount still reports the partial
    // chunk, so it is written before the loop ends.
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(input.gcount());
        if (got > 0 && archive_write_data(archive, buffer.data(), got) != static_cast<la_ssize_t>(got)) {
            throwArchiveError(archive, archivePath);
        }
    }
    // Leaving the loop without end of file means a read failed or the file never opened.
    if (!input.eof()) {
        throw std::runtime_error("cannot read " + file.string());
    }
}

}  // namespace

void packBundle(const fs::path& bundle, const fs::path& archive, const FolderModes& folderModes) {
    std::map<fs::path, mode_t> stated;
    for (const auto& [folder, mode] : folderModes) {
        // Keys are full paths, so they match the paths the iterator yields; an empty name keys the
        // bundle itself.
        stated[folder.empty() ? bundle : bundle / folder] = static_cast<mode_t>(mode);
    }
    const std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_new(), archive_write_free);
    if (archive_write_set_format_gnutar(out.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK ||
        archive_write_open_filename(out.get(), archive.c_str()) != ARCHIVE_OK) {
        throwArchiveError(out.get(), archive);
    }
    // The bundle's folder, then everything in it, each folder before what it holds, as tar lists
    // them; links are stored, never followed.
    std::vector<fs::path> paths = {bundle};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bundle)) {
        paths.push_back(entry.path());
    }
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                             archive_entry_free);
    for (const fs::path& path : paths) {
        struct stat status {};
        // lstat rather than stat, so a link is described as itself and not as its target.
        if (::lstat(path.c_str(), &status) != 0) {
            throw std::system_error(errno, std::generic_category(), "lstat " + path.string());
        }
        // One entry object serves every path, so the previous path's fields must be cleared.
        archive_entry_clear(entry.get());
        archive_entry_copy_stat(entry.get(), &status);
        // Names are relative to the bundle's parent, so each starts with the bundle's own name:
        // <staging>/Pendrel.app/Contents/Info.plist becomes Pendrel.app/Contents/Info.plist.
        archive_entry_copy_pathname(entry.get(), path.lexically_relative(bundle.parent_path()).c_str());
        if (S_ISLNK(status.st_mode)) {
            archive_entry_copy_symlink(entry.get(), fs::read_symlink(path).c_str());
        }
        if (const auto mode = stated.find(path); mode != stated.end()) {
            // Only the permission bits change; the file type copied from lstat stays.
            archive_entry_set_perm(entry.get(), mode->second);
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) {
            throwArchiveError(out.get(), archive);
        }
        if (S_ISREG(status.st_mode)) {
            writeEntryData(out.get(), path, archive);
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        throwArchiveError(out.get(), archive);
    }
}

// Staging is the archive path plus ".staging", cleared first in case an earlier run left one;
// plain remove_all suffices because folder modes never reach the disk.
void buildReleaseArchive(const fs::path& archive, const ReleaseBundle& release) {
    fs::path staging = archive.string() + ".staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    packBundle(writeBundle(staging, release), archive, release.folderModes);
    fs::remove_all(staging);
}

}  // namespace testsupport
