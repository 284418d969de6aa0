#include "install-engine/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "install-engine/app_archive.h"
#include "install-engine/base64.h"
#include "install-engine/bundle_validation.h"
#include "install-engine/download.h"
#include "install-engine/embedded_launcher.h"
#include "install-engine/file_state.h"
#include "install-engine/folder_creation.h"
#include "install-engine/instance_seed.h"
#include "install-engine/installation_lock.h"
#include "install-engine/installer_failure.h"
#include "install-engine/launcher.h"
#include "install-engine/release_manifest.h"
#include "install-engine/replacement.h"
#include "install-engine/signature_verification.h"
#include "install-engine/tree_removal.h"
#include "install-engine/undo.h"
#include "install-engine/update_server.h"
#include "install-engine/web_address.h"
#include "platform/file_io.h"
#include "platform/pinned_mode.h"
#include "platform/posix_error.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkDirectoryPrefix = ".quillmere-download-";
constexpr std::int64_t kMaximumArchiveBytes = std::int64_t{4} * 1024 * 1024 * 1024;
constexpr std::uint64_t kMaximumExtractedBytes = std::uint64_t{8} * 1024 * 1024 * 1024;

const std::string kRepairing = "이전 설치 복구 준비 중…";
const std::string kCleaning = "이전 설치 정리 중…";
const std::string kCheckingVersion = "버전 확인 중…";
const std::string kDownloading = "다운로드 중…";
const std::string kVerifying = "서명 확인 중…";
const std::string kUnpacking = "압축 해제 중…";
const std::string kValidating = "새 앱 확인 중…";
const std::string kReplacing = "설치 파일 교체 중…";
const std::string kPreparingInstance = "인스턴스 준비 중…";
const std::string kInstallingShortcut = "바로가기 설치 중…";
const std::string kLaunching = "실행 중…";
const std::string kFinished = "설치 완료";

// The 36-character 8-4-4-4-12 hexadecimal form of a UUID, in either letter case: only names of
// that form were made by an attempt, so only those are taken for abandoned work directories.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? text[index] != '-' : !std::isxdigit(static_cast<unsigned char>(text[index]))) {
            return false;
        }
    }
    return true;
}

// Runs a step after the commit, when the new bundle stays installed whatever happens: its failure
// becomes one InstallerFailure that says so, followed by the cause.
template <typename Step>
void afterCommit(const std::string& prefix, Step&& step) {
    try {
        step();
    } catch (...) {
        throw InstallerFailure(prefix + describe(std::current_exception()));
    }
}

// The attempt's work directory: removed with everything in it when the attempt ends, however it
// ends. A failed removal is ignored, since the next attempt removes the leftover.
class WorkDirectory {
public:
    explicit WorkDirectory(fs::path path) : path_(std::move(path)) {}
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    ~WorkDirectory() {
        try {
            removeTree(path_);
        } catch (const std::exception&) {
        }
    }

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A new bundle's root folder keeps owner read, write and search from its extraction until it lies at
// the staging sibling: validation must read what it holds, and on Linux a folder moved into another
// folder needs write permission on itself. Only then does it get the archive's mode; from there on
// it is only renamed within one folder. Both changes go through a descriptor that pins the folder,
// so a link is never followed. Returns the archive's mode, or nothing when no folder is there.
std::optional<mode_t> openUpBundleRoot(const fs::path& bundle) {
    const platform::UniqueFd pinned(::open(bundle.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!pinned || ::fstat(pinned.get(), &status) != 0) {
        // No folder there: validation reports what is wrong with the bundle.
        return std::nullopt;
    }
    if (const int error = platform::addOwnerAccess(pinned.get(), status); error != 0) {
        throw platform::posixError(error, "chmod", bundle);
    }
    return status.st_mode & 07777;
}

// Gives the staged root the archive's mode. The root is pinned even when extraction found no folder
// to open up, since validation may have read through a link at the bundle's path: an entry there
// that is not a folder fails the attempt here.
void applyBundleRootMode(const fs::path& bundle, std::optional<mode_t> mode) {
    const platform::UniqueFd pinned(::open(bundle.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!pinned || ::fstat(pinned.get(), &status) != 0) {
        throw platform::posixError(errno, "chmod", bundle);
    }
    if (!mode || (status.st_mode & 07777) == *mode) {
        return;
    }
    if (const int error = platform::changePinnedMode(pinned.get(), *mode); error != 0) {
        throw platform::posixError(error, "chmod", bundle);
    }
}

}  // namespace

Installer::Installer(ProductConfiguration config, fs::path resources, std::shared_ptr<InstallLog> log, fs::path home,
                     ForceConfirmation forceConfirmation, LauncherEnvironment launcherEnvironment)
    : config_(std::move(config)),
      resources_(std::move(resources)),
      log_(std::move(log)),
      home_(std::move(home)),
      forceConfirmation_(std::move(forceConfirmation)),
      launcherEnvironment_(launcherEnvironment) {}

void Installer::run(Cancellation& cancellation, const ProgressOperation& progress) {
    config_.validate();

    const fs::path applications = prepareApplicationsDirectory();
    // Declared first so that it is released last: the work directory goes before the lock does.
    InstallationLock lock(applications / ".quillmere-installer.lock");
    removeAbandonedDownloads(applications);

    const fs::path install = applications / config_.appBundleName;
    Replacement replacement(install, [this](const std::string& message) { log_->write(message); });
    Launcher launcher(install, forceConfirmation_, launcherEnvironment_);

    if (replacement.needsRecovery()) {
        // An interrupted swap: the launcher may run from the bundle that recovery is about to move.
        logAndReport(progress, kRepairing, std::nullopt, false);
        launcher.stop(cancellation, progress);
        launcher.ensureStopped();
    }
    cancellation.check();

    logAndReport(progress, kCleaning, std::nullopt, true);
    replacement.recover();

    logAndReport(progress, kCheckingVersion, std::nullopt, false);
    const std::optional<WebAddress> manifestAddress = WebAddress::parse(config_.manifestURL);
    if (!manifestAddress) {
        throw InstallerFailure("업데이트 주소가 올바르지 않습니다.");
    }
    const ReleaseManifest manifest = UpdateServer::latest(*manifestAddress, cancellation);
    const WebAddress archiveAddress = manifest.artifactURL(*manifestAddress);
    log_->write("release=" + manifest.version() + ", install=" + install.string());

    const WorkDirectory work(createDownloadDirectory(applications));
    const fs::path archive = downloadArtifact(archiveAddress, work.path(), cancellation, progress);
    cancellation.check();

    logAndReport(progress, kVerifying, std::nullopt, false);
    const auto publicKey = decodeBase64(config_.publicKey);
    const auto signature = publicKey ? decodeBase64(manifest.signature()) : std::nullopt;
    if (!publicKey || !signature) {
        throw InstallerFailure("배포 서명 형식이 올바르지 않습니다.");
    }
    SignatureVerification::verify(archive, *publicKey, *signature, cancellation);

    std::optional<mode_t> rootMode;
    const fs::path newApp =
        extractAndValidateApp(archive, work.path(), manifest.version(), cancellation, progress, rootMode);
    FileState::rename(newApp, replacement.staging());
    applyBundleRootMode(replacement.staging(), rootMode);
    // The flush of the new bundle to the disk can take seconds; done while the launcher still
    // runs, it does not keep the user's launcher down.
    replacement.syncStaging();

    launcher.stop(cancellation, progress);
    // Nothing past this point is cancelled: the swap and what follows always run to their end.
    cancellation.check();
    launcher.ensureStopped();

    logAndReport(progress, kReplacing, std::nullopt, true);
    activateAndCommit(replacement);

    logAndReport(progress, kPreparingInstance, std::nullopt, true);
    prepareInstance();

    if (config_.launcherBundleName) {
        logAndReport(progress, kInstallingShortcut, std::nullopt, true);
        afterCommit("앱 설치는 완료됐지만 바로가기 설치에 실패했습니다: ", [&] {
            EmbeddedLauncher::install(config_, resources_, applications,
                                      [this](const std::string& message) { log_->write(message); });
        });
    }

    logAndReport(progress, kLaunching, 1.0, true);
    afterCommit("앱 설치는 완료됐지만 실행에 실패했습니다: ", [&] { launcher.launch(config_.instanceId); });

    logAndReport(progress, kFinished, 1.0, true);
}

fs::path Installer::prepareApplicationsDirectory() const {
    const fs::path applications = home_ / "Applications";
    FileState::rejectLink(applications);
    createFolders(applications);
    return applications;
}

void Installer::removeAbandonedDownloads(const fs::path& applications) const {
    // The listing is taken whole first: removing entries while a directory stream is open may
    // make it skip or repeat names.
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(applications)) {
        entries.push_back(entry.path());
    }
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (name.starts_with(kWorkDirectoryPrefix) && isUuidText(std::string_view(name).substr(kWorkDirectoryPrefix.size()))) {
            FileState::remove(entry);
        }
    }
}

fs::path Installer::createDownloadDirectory(const fs::path& applications) const {
    const fs::path directory = applications / (std::string(kWorkDirectoryPrefix) + platform::randomUuid());
    if (::mkdir(directory.c_str(), 0700) != 0) {
        throw platform::posixError(errno, "mkdir", directory);
    }
    // The mode is set again because the umask may have taken bits from the one mkdir was given.
    if (::chmod(directory.c_str(), 0700) != 0) {
        const int error = errno;
        ::rmdir(directory.c_str());
        throw platform::posixError(error, "chmod", directory);
    }
    return directory;
}

fs::path Installer::downloadArtifact(const WebAddress& address, const fs::path& workDirectory,
                                     Cancellation& cancellation, const ProgressOperation& progress) const {
    Download download(workDirectory / "release.tar.gz", cancellation, kMaximumArchiveBytes,
                      [&progress](std::optional<double> fraction) {
                          progress(InstallProgress(kDownloading, fraction, false));
                      });
    return download.fetch(address);
}

fs::path Installer::extractAndValidateApp(const fs::path& archive, const fs::path& workDirectory,
                                          const std::string& version, Cancellation& cancellation,
                                          const ProgressOperation& progress, std::optional<mode_t>& rootMode) const {
    logAndReport(progress, kUnpacking, std::nullopt, false);
    const fs::path extracted = workDirectory / "extracted";
    AppArchive::extract(archive, extracted, config_.appBundleName, cancellation, kMaximumExtractedBytes, progress);
    const fs::path newApp = extracted / config_.appBundleName;
    rootMode = openUpBundleRoot(newApp);

    logAndReport(progress, kValidating, std::nullopt, false);
    BundleValidation::validate(newApp, config_, version, cancellation);
    return newApp;
}

void Installer::prepareInstance() const {
    if (!config_.instanceId || config_.instanceId->empty()) {
        return;
    }
    afterCommit("앱 설치는 완료됐지만 인스턴스 준비에 실패했습니다: ", [this] {
        const fs::path iconFile = resources_ / "icon.png";
        const platform::UniqueFd file(::open(iconFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) {
            throw platform::posixError(errno, "open", iconFile);
        }
        const std::string icon = platform::readToEnd(file.get(), iconFile);
        InstanceSeed::write(*config_.instanceId, std::vector<std::uint8_t>(icon.begin(), icon.end()),
                            home_ / "Library/Application Support/Quillmere/data");
    });
}

void Installer::activateAndCommit(Replacement& replacement) const {
    // A failed activation has already put the previous bundle back, so its error goes on as it is.
    replacement.activate();
    withUndo([&] { replacement.commit(); }, [&] { replacement.rollback(); }, "", "\n복원 실패: ");
}

void Installer::logAndReport(const ProgressOperation& progress, const std::string& message,
                             std::optional<double> fraction, bool critical) const {
    log_->write(message);
    progress(InstallProgress(message, fraction, critical));
}

}  // namespace engine
