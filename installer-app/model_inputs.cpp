/*
 * Builds the model's inputs for the running program: its main bundle, the command line as passed
 * in, an attempt runner that constructs and runs an engine::Installer, and telemetry bound to
 * InstallerTelemetry's static functions.
 */
#include "installer-app/model_inputs.h"

#include <utility>

#include "installer-app/telemetry/installer_telemetry.h"

namespace app {

ModelTelemetry ModelTelemetry::facade() {
    return ModelTelemetry{
        .start = &InstallerTelemetry::start,
        .beginAttempt = &InstallerTelemetry::beginAttempt,
        .recordPhase = &InstallerTelemetry::recordPhase,
        .capture = &InstallerTelemetry::capture,
    };
}

ModelInputs ModelInputs::ofProcess(const std::vector<std::string>& arguments) {
    ModelInputs inputs;
    inputs.bundle = platform::mainBundle();
    inputs.arguments = arguments;
    // Each call builds a new Installer, so nothing carries from one attempt into a retry; whatever
    // `run` throws reaches the caller unchanged.
    inputs.attempt = [](const engine::ProductConfiguration& config, const std::filesystem::path& resources,
                        const std::shared_ptr<engine::InstallLog>& log, const std::filesystem::path& home,
                        engine::Installer::ForceConfirmation forceConfirmation, engine::Cancellation& cancellation,
                        const engine::ProgressOperation& progress) {
        // The runner receives the confirmation by value, so it can be moved into the installer.
        engine::Installer installer(config, resources, log, home, std::move(forceConfirmation));
        installer.run(cancellation, progress);
    };
    inputs.telemetry = ModelTelemetry::facade();
    return inputs;
}

}  // namespace app
