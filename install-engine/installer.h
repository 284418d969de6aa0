// One install or update attempt of the launcher for the current user, from the product
// configuration to the started launcher.
//
// The application creates one Installer per attempt and calls `run` once, on the attempt's own
// thread; `run` blocks until the attempt ends. It returns normally only when the new bundle is
// installed and committed, the instance prepared, the shortcut installed when configured and the
// launcher started. Otherwise it throws: CancellationError for a cancellation (a refused force
// question included), InstallerFailure for the attempt's own failures, and every other error of a
// stage unchanged. It writes no failure to the log: the caller does.
//
// The new bundle is put on stable storage before the running launcher is asked to quit, so that
// the launcher stays down only for the swap's renames and what follows them.
//
// `progress` is called on the attempt's thread only, the download's reports included (the
// download runs on that thread too); the caller moves each report to its own thread.
// `forceConfirmation` is called on the attempt's thread and blocks it until the user answers;
// true lets the launcher be forced to quit. The log is shared with the caller and must stay alive
// until `run` returns.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "install-engine/cancellation.h"
#include "install-engine/install_log.h"
#include "install-engine/install_progress.h"
#include "install-engine/launcher.h"
#include "install-engine/product_configuration.h"

namespace engine {

class Replacement;
class WebAddress;

class Installer {
public:
    using ForceConfirmation = std::function<bool()>;

    // `launcherEnvironment` keeps its defaults in the product; tests pass their own services.
    Installer(ProductConfiguration config, std::filesystem::path resources, std::shared_ptr<InstallLog> log,
              std::filesystem::path home, ForceConfirmation forceConfirmation,
              LauncherEnvironment launcherEnvironment = {});
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    void run(Cancellation& cancellation, const ProgressOperation& progress);

private:
    std::filesystem::path prepareApplicationsDirectory() const;
    void removeAbandonedDownloads(const std::filesystem::path& applications) const;
    std::filesystem::path createDownloadDirectory(const std::filesystem::path& applications) const;
    std::filesystem::path downloadArtifact(const WebAddress& address, const std::filesystem::path& workDirectory,
                                           Cancellation& cancellation, const ProgressOperation& progress) const;
    std::filesystem::path extractAndValidateApp(const std::filesystem::path& archive,
                                                const std::filesystem::path& workDirectory,
                                                const std::string& version, Cancellation& cancellation,
                                                const ProgressOperation& progress,
                                                std::optional<mode_t>& rootMode) const;
    void prepareInstance() const;
    void activateAndCommit(Replacement& replacement) const;
    void logAndReport(const ProgressOperation& progress, const std::string& message, std::optional<double> fraction,
                      bool critical) const;

    ProductConfiguration config_;
    std::filesystem::path resources_;
    std::shared_ptr<InstallLog> log_;
    std::filesystem::path home_;
    ForceConfirmation forceConfirmation_;
    LauncherEnvironment launcherEnvironment_;
};

}  // namespace engine
