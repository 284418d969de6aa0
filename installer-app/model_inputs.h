// What the install model takes from its surroundings: the program's bundle and command line, the
// way an attempt is run and the telemetry calls. `ModelInputs::ofProcess` is the real program's;
// tests hand in their own runner or telemetry where a real one cannot show the case.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install-engine/cancellation.h"
#include "install-engine/install_log.h"
#include "install-engine/install_progress.h"
#include "install-engine/installer.h"
#include "install-engine/product_configuration.h"
#include "platform/main_bundle.h"

namespace app {

// The telemetry calls the model makes, by default the process-wide facade.
struct ModelTelemetry {
    std::function<void(const std::optional<platform::MainBundle>&)> start;
    std::function<void(const engine::ProductConfiguration&)> beginAttempt;
    std::function<void(const std::string&)> recordPhase;
    std::function<void(std::exception_ptr)> capture;

    static ModelTelemetry facade();
};

// Runs one attempt to its end on the calling thread: returns on success, throws otherwise.
// By default it builds an engine::Installer from its arguments and runs it.
using AttemptRunner = std::function<void(const engine::ProductConfiguration& config,
                                         const std::filesystem::path& resources,
                                         const std::shared_ptr<engine::InstallLog>& log,
                                         const std::filesystem::path& home,
                                         engine::Installer::ForceConfirmation forceConfirmation,
                                         engine::Cancellation& cancellation,
                                         const engine::ProgressOperation& progress)>;

// Where a model finds its inputs. `ofProcess` is this process: its own bundle, its command line
// without the program path, the real installer and the telemetry facade.
struct ModelInputs {
    std::optional<platform::MainBundle> bundle;
    std::vector<std::string> arguments;
    AttemptRunner attempt;
    ModelTelemetry telemetry;

    static ModelInputs ofProcess(const std::vector<std::string>& arguments);
};

}  // namespace app
