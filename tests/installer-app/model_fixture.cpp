#include "tests/installer-app/model_fixture.h"

#include <QColor>
#include <QImage>

#include <chrono>
#include <set>
#include <stdexcept>
#include <utility>

#include "install-engine/cancellation.h"
#include "tests/support/install_sandbox.h"
#include "tests/support/valid_configuration.h"

namespace fs = std::filesystem;

namespace testsupport {

app::ModelTelemetry TelemetryRecorder::telemetry() {
    return app::ModelTelemetry{
        .start =
            [this](const std::optional<platform::MainBundle>&) {
                calls.push_back("start");
                logExistedAtStart = logFolderExists && logFolderExists();
            },
        .beginAttempt = [this](const engine::ProductConfiguration& config) { calls.push_back("begin " + config.appBundleId); },
        .recordPhase = [this](const std::string& phase) { calls.push_back("phase " + phase); },
        .capture =
            [this](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const engine::CancellationError&) {
                    calls.push_back("capture cancellation");
                } catch (const std::exception& failure) {
                    calls.push_back(std::string("capture ") + failure.what());
                }
            },
    };
}

app::AttemptRunner DrivenAttempt::runner() {
    return [this](const engine::ProductConfiguration&, const fs::path&, const std::shared_ptr<engine::InstallLog>&,
                  const fs::path&, engine::Installer::ForceConfirmation force, engine::Cancellation& cancellation,
                  const engine::ProgressOperation& progress) {
        {
            std::lock_guard guard(lock_);
            ++runs_;
        }
        for (;;) {
            Step step;
            {
                std::unique_lock guard(lock_);
                // A bound, so that a test that forgets to end its attempt fails instead of hanging.
                if (!queued_.wait_for(guard, std::chrono::seconds(20), [this] { return !steps_.empty(); })) {
                    throw std::runtime_error("the driven attempt was given no step");
                }
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            if (step(cancellation, progress, force)) {
                return;
            }
        }
    };
}

void DrivenAttempt::push(Step step) {
    {
        std::lock_guard guard(lock_);
        steps_.push_back(std::move(step));
    }
    queued_.notify_one();
}

void DrivenAttempt::report(engine::InstallProgress progress) {
    reports({std::move(progress)});
}

void DrivenAttempt::reports(std::vector<engine::InstallProgress> progress) {
    push([progress = std::move(progress)](engine::Cancellation&, const engine::ProgressOperation& report,
                                          const engine::Installer::ForceConfirmation&) {
        for (const engine::InstallProgress& each : progress) {
            report(each);
        }
        return false;
    });
}

void DrivenAttempt::askForceQuit() {
    push([this](engine::Cancellation&, const engine::ProgressOperation&,
                const engine::Installer::ForceConfirmation& force) {
        const bool answer = force();
        {
            std::lock_guard guard(lock_);
            answers_.push_back(answer);
        }
        if (!answer) {
            throw engine::CancellationError();
        }
        return false;
    });
}

void DrivenAttempt::checkpoint() {
    push([this](engine::Cancellation& cancellation, const engine::ProgressOperation&,
                const engine::Installer::ForceConfirmation&) {
        {
            std::lock_guard guard(lock_);
            seen_.push_back(cancellation.isCancelled());
        }
        cancellation.check();
        return false;
    });
}

void DrivenAttempt::succeed() {
    push([](engine::Cancellation&, const engine::ProgressOperation&, const engine::Installer::ForceConfirmation&) {
        return true;
    });
}

void DrivenAttempt::fail(std::exception_ptr failure) {
    push([failure](engine::Cancellation&, const engine::ProgressOperation&,
                   const engine::Installer::ForceConfirmation&) -> bool { std::rethrow_exception(failure); });
}

void DrivenAttempt::run(std::function<void(const engine::ProgressOperation&)> step) {
    push([step = std::move(step)](engine::Cancellation&, const engine::ProgressOperation& progress,
                                  const engine::Installer::ForceConfirmation&) {
        step(progress);
        return false;
    });
}

int DrivenAttempt::runs() const {
    std::lock_guard guard(lock_);
    return runs_;
}

std::vector<bool> DrivenAttempt::answers() const {
    std::lock_guard guard(lock_);
    return answers_;
}

std::vector<bool> DrivenAttempt::cancellationsSeen() const {
    std::lock_guard guard(lock_);
    return seen_;
}

ModelFixture::ModelFixture() : homeVariable_("HOME", home_.path().string()) {
    telemetry.logFolderExists = [this] { return fs::exists(logFolder()); };
    fs::create_directories(resources());
    fs::create_directories(bundle() / "Contents/MacOS");
    writeConfiguration(validConfigurationFile());
    writeIcon();
}

app::ModelInputs ModelFixture::inputs() {
    app::ModelInputs inputs;
    inputs.bundle = platform::MainBundle{bundle()};
    inputs.attempt = attempt.runner();
    inputs.telemetry = telemetry.telemetry();
    return inputs;
}

void ModelFixture::writeConfiguration(const nlohmann::ordered_json& configuration) {
    writeFile(resources() / "config.json", configuration.dump());
}

void ModelFixture::writeIcon() {
    QImage icon(64, 32, QImage::Format_ARGB32);
    icon.fill(QColor(40, 90, 200));
    if (!icon.save(QString::fromStdString((resources() / "icon.png").string()), "PNG")) {
        throw std::runtime_error("cannot write the test icon");
    }
}

std::vector<std::string> ModelFixture::logMessages() const {
    std::set<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator entry(logFolder(), error), end; !error && entry != end; entry.increment(error)) {
        files.insert(entry->path());
    }
    std::vector<std::string> messages;
    for (const fs::path& file : files) {
        const std::vector<std::string> logged = InstallSandbox::logMessages(file);
        messages.insert(messages.end(), logged.begin(), logged.end());
    }
    return messages;
}

}  // namespace testsupport
