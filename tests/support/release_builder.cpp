#include "tests/support/release_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/noise.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;

namespace testsupport {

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
    int status = std::system(command.c_str());
    if (status != 0) {
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
    }
}

std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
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
    fs::remove(key.publicKeyFile_);
    fs::remove(key.secretKeyFile_);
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
    return base64(text);
}

std::string arm64MachOStub() {
    // mach_header_64, little-endian: MH_MAGIC_64, CPU_TYPE_ARM64, CPU_SUBTYPE_ARM64_ALL,
    // MH_EXECUTE, no load commands.
    const uint32_t words[] = {0xFEEDFACF, 0x0100000C, 0, 2, 0, 0, 0, 0};
    std::string bytes;
    for (uint32_t word : words) {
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
    fs::create_directory_symlink("A", contents / "Frameworks/Engine.framework/Versions/Current");

    if (release.fillerBytes > 0) {
        // Pseudo-random filler so that gzip cannot shrink it to nothing.
        fs::create_directories(contents / "Resources/data");
        const std::uintmax_t perFile = 8 * 1024 * 1024;
        uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (std::uintmax_t written = 0, index = 0; written < release.fillerBytes; ++index) {
            std::uintmax_t size = std::min(perFile, release.fillerBytes - written);
            writeFile(contents / "Resources/data" / ("blob-" + std::to_string(index)), noise(size, state));
            written += size;
        }
    }
    // Innermost first, so that a folder is still reachable when its mode is set.
    for (auto it = release.folderModes.rbegin(); it != release.folderModes.rend(); ++it) {
        fs::permissions(it->first.empty() ? bundle : bundle / it->first, it->second);
    }
    return bundle;
}

void packBundle(const fs::path& bundle, const fs::path& archive) {
    runShell("tar -C " + shellQuote(bundle.parent_path()) + " -czf " + shellQuote(archive) + " " +
             shellQuote(bundle.filename()));
}

void buildReleaseArchive(const fs::path& archive, const ReleaseBundle& release) {
    fs::path staging = archive.string() + ".staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    const fs::path bundle = writeBundle(staging, release);
    packBundle(bundle, archive);
    // Read-only folders are opened up again, outermost first, so that the staging folder can go.
    for (const auto& [folder, mode] : release.folderModes) {
        fs::permissions(folder.empty() ? bundle : bundle / folder, fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(staging);
}

}  // namespace testsupport
