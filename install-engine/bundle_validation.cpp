/*
 * Checks an unpacked app bundle before it is installed. The bundle's Info.plist must name the
 * configured identifier, the release version and a plain executable name. The running system must
 * meet any declared minimum version. The main executable and the backend must be executable
 * regular files whose first bytes show arm64 Mach-O code, and the signing tools must accept the
 * bundle. Each check throws on failure, so validate stops at the first one that fails.
 */
#include "install-engine/bundle_validation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "install-engine/command.h"
#include "install-engine/installer_failure.h"
#include "platform/file_io.h"
#include "platform/numeric_comparison.h"
#include "platform/posix_error.h"
#include "platform/property_list.h"
#include "platform/system_root.h"
#include "platform/system_version.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace engine::BundleValidation {

namespace {

constexpr double kToolTimeLimit = 120.0;
// Eight KiB covers a fat header with its largest accepted table: 8 + 128 × 32 = 4,104 bytes.
constexpr size_t kProbeBytes = 8192;
constexpr std::uint32_t kArm64 = 0x0100000C;
constexpr const char* kBackend = "Contents/Resources/backend/quillmere-back";
constexpr const char* kMismatch = "새 앱의 번들 정보가 배포 정보와 일치하지 않습니다.";

// Fills `executable` and `minimum` only after every required key has matched. A non-dictionary
// plist, a missing key, a mismatch or an unusable name all give the same kMismatch failure.
void checkInfo(const fs::path& bundle, const ProductConfiguration& configuration, const std::string& version,
               std::string& executable, std::optional<std::string>& minimum) {
    platform::PropertyList info = platform::PropertyList::read(bundle / "Contents/Info.plist");
    if (!info.isDictionary()) {
        throw InstallerFailure(kMismatch);
    }
    std::optional<std::string> identifier = info.string("CFBundleIdentifier");
    std::optional<std::string> shortVersion = info.string("CFBundleShortVersionString");
    std::optional<std::string> name = info.string("CFBundleExecutable");
    // The executable name must be one path component. A name that is empty, contains a slash or
    // NUL, or is "." or ".." is refused, so Contents/MacOS/<name> cannot leave that folder.
    if (!identifier || !platform::canonicallyEqual(*identifier, configuration.appBundleId) || !shortVersion ||
        !platform::canonicallyEqual(*shortVersion, version) || !name || name->empty() ||
        name->find_first_of(std::string_view("/\0", 2)) != std::string::npos || *name == "." || *name == "..") {
        throw InstallerFailure(kMismatch);
    }
    executable = *name;
    minimum = info.string("LSMinimumSystemVersion");
}

void checkSystemVersion(const std::optional<std::string>& minimum) {
    if (!minimum) {
        return;
    }
    std::string running = platform::systemVersion().text();
    // A NUL inside the declared minimum makes it no version at all; it is refused rather than
    // compared, and shown with the NUL written out, since the message would otherwise end there.
    if (minimum->find('\0') != std::string::npos || platform::compareNumerically(running, *minimum) < 0) {
        throw InstallerFailure("이 런처는 macOS " + platform::escapeControls(*minimum) + " 이상이 필요합니다.");
    }
}

// An executable file for the current user: a regular file (after links) that access() lets us
// execute. A directory or a device at that path is no executable, whatever its mode says.
bool isExecutableFile(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Returns at most kProbeBytes from the start of the file; a shorter file gives fewer bytes.
std::vector<std::uint8_t> readProbe(const fs::path& path) {
    // O_NONBLOCK: should the file have been swapped for a FIFO since it was looked at, opening it
    // must not hang the attempt.
    platform::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in) {
        throw platform::posixError(errno, "cannot open", path);
    }
    const std::string probe = platform::readUpTo(in.get(), kProbeBytes, path);
    std::vector<std::uint8_t> bytes(probe.begin(), probe.end());
    // The descriptor is released from the holder before closing, so it is closed only here. An
    // EINTR from close is not counted as a failure.
    if (::close(in.release()) != 0 && errno != EINTR) {
        throw platform::posixError(errno, "cannot close", path);
    }
    return bytes;
}

void checkExecutable(const fs::path& bundle, const std::string& relative, const Cancellation& cancellation) {
    fs::path path = bundle / relative;
    if (!isExecutableFile(path)) {
        throw InstallerFailure("새 앱에 실행 파일이 없습니다: " + relative);
    }
    // Checked after the cheap stat and before the read, so a cancellation set by now stops the
    // attempt before the file is opened.
    cancellation.check();
    if (!containsArm64(readProbe(path))) {
        throw InstallerFailure("arm64 실행 파일이 아닙니다: " + relative);
    }
}

// Exactly ten characters, each A to Z or 0 to 9. Written out rather than as a regular
// expression, whose "$" would also accept a trailing line feed.
bool isTeamId(const std::string& text) {
    if (text.size() != 10) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Builds the codesign requirement text with both values inside double quotes; validate has already
// run the team ID through isTeamId.
std::string designatedRequirement(const std::string& teamId, const std::string& bundleId) {
    return "=anchor apple generic and certificate leaf[subject.OU] = \"" + teamId + "\" and identifier \"" +
           bundleId + "\"";
}

std::string runTool(std::string_view tool, const std::vector<std::string>& arguments,
                    const Cancellation& cancellation) {
    // The tool's output is returned, but the callers here ignore it; a non-zero exit, a time-out
    // or a cancellation arrives as an exception from Command::run.
    return Command::run(platform::systemPath(tool), arguments, &cancellation, kToolTimeLimit);
}

}  // namespace

void validate(const fs::path& bundle, const ProductConfiguration& configuration, const std::string& version,
              const Cancellation& cancellation) {
    std::string executable;
    std::optional<std::string> minimum;
    checkInfo(bundle, configuration, version, executable, minimum);
    // Runs before any executable is read, so a bundle built for a newer system fails with the
    // version message rather than a later check.
    checkSystemVersion(minimum);
    checkExecutable(bundle, "Contents/MacOS/" + executable, cancellation);
    checkExecutable(bundle, kBackend, cancellation);

    const std::string path = bundle.string();
    runTool("/usr/bin/codesign", {"--verify", "--deep", "--strict", path}, cancellation);
    // Development configurations stop after the basic strict signature check. The Team ID,
    // requirement and assessment checks apply only otherwise.
    if (configuration.development) {
        return;
    }

    if (!configuration.teamId || !isTeamId(*configuration.teamId)) {
        throw InstallerFailure("배포 Team ID가 올바르지 않습니다.");
    }
    const std::string& teamId = *configuration.teamId;
    try {
        runTool("/usr/bin/codesign",
                {"--verify", "-R", designatedRequirement(teamId, configuration.appBundleId), path}, cancellation);
    } catch (const std::exception& error) {
        // A cancelled codesign run also surfaces as an exception here. Testing the flag first
        // keeps it a CancellationError instead of rewrapping it as a signature failure.
        if (cancellation.isCancelled()) {
            throw CancellationError();
        }
        throw InstallerFailure("다운로드한 앱 " + version + "의 배포 서명이 올바르지 않습니다. Team ID " + teamId +
                               "의 Developer ID 서명과 공증을 완료한 앱을 다시 배포해야 합니다.\n" + error.what());
    }
    runTool("/usr/sbin/spctl", {"--assess", "--type", "execute", path}, cancellation);
}

bool containsArm64(std::span<const std::uint8_t> probe) {
    // The four bytes at `offset`, big-endian or little-endian; absent when fewer than four remain.
    auto word = [&](long long offset, bool little) -> std::optional<std::uint32_t> {
        // Rejects negative offsets and any word that would run past the probe. The sum is taken
        // unsigned, so it cannot overflow.
        if (offset < 0 || static_cast<unsigned long long>(offset) + 4 > probe.size()) {
            return std::nullopt;
        }
        const std::uint8_t* b = probe.data() + offset;
        if (little) {
            return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                   std::uint32_t{b[3]} << 24;
        }
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
    };

    std::optional<std::uint32_t> magic = word(0, false);
    if (!magic) {
        return false;
    }
    switch (*magic) {
        // For a thin header, the magic read big-endian tells the file's byte order, and the CPU
        // type is the word right after it.
        case 0xFEEDFACE:
        case 0xFEEDFACF:
            return word(4, false) == kArm64;
        case 0xCEFAEDFE:
        case 0xCFFAEDFE:
            return word(4, true) == kArm64;
        // For a fat header, a count sits at offset 4, then `count` entries follow from offset 8,
        // each beginning with a CPU type. Entries are 32 bytes in the two 64-bit forms and 20 in
        // the others.
        case 0xCAFEBABE:
        case 0xBEBAFECA:
        case 0xCAFEBABF:
        case 0xBFBAFECA: {
            bool little = *magic == 0xBEBAFECA || *magic == 0xBFBAFECA;
            long long entrySize = (*magic == 0xCAFEBABF || *magic == 0xBFBAFECA) ? 32 : 20;
            std::optional<std::uint32_t> count = word(4, little);
            // An empty table, or one with more than 128 entries, is refused rather than scanned.
            if (!count || *count == 0 || *count > 128) {
                return false;
            }
            // A table cut short by the probe is not looked at, even where an entry would fit.
            if (probe.size() < 8 + *count * static_cast<unsigned long long>(entrySize)) {
                return false;
            }
            for (long long i = 0; i < *count; ++i) {
                if (word(8 + i * entrySize, little) == kArm64) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace engine::BundleValidation
