// Fixtures for the installer application's tests: a home folder and an installer bundle of their
// own, the telemetry calls recorded, and an attempt that the test drives step by step from its
// own thread.
//
// The fixture sets HOME for its lifetime (create it on the test's thread, one at a time). The
// driven attempt's runner runs on the model's attempt thread and does exactly what the test
// queues, in order; it ends when told to, or when a queued checkpoint finds its attempt cancelled.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "install-engine/install_progress.h"
#include "installer-app/install_model.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace testsupport {

// The model's telemetry calls as lines: "start", "begin BUNDLE_ID", "phase TEXT", "capture TEXT"
// (the error's what(), "cancellation" for a CancellationError). Main thread only.
class TelemetryRecorder {
public:
    app::ModelTelemetry telemetry();
    std::vector<std::string> calls;
    // Whether the log folder existed when telemetry started, to show the creation order.
    std::function<bool()> logFolderExists;
    bool logExistedAtStart = false;
};

class DrivenAttempt {
public:
    app::AttemptRunner runner();

    // Queued steps, run in order on the attempt's thread.
    void report(engine::InstallProgress progress);
    void reports(std::vector<engine::InstallProgress> progress);  // as one uninterrupted burst
    void askForceQuit();       // asks; a refusal ends the attempt as a cancellation
    void checkpoint();         // ends the attempt as a cancellation when it is cancelled
    void succeed();
    void fail(std::exception_ptr failure);
    void run(std::function<void(const engine::ProgressOperation&)> step);  // any other step

    int runs() const;
    std::vector<bool> answers() const;
    // Whether the current (or last) attempt's Cancellation was set at its last checkpoint.
    std::vector<bool> cancellationsSeen() const;

private:
    using Step = std::function<bool(engine::Cancellation&, const engine::ProgressOperation&,
                                    const engine::Installer::ForceConfirmation&)>;
    void push(Step step);

    mutable std::mutex lock_;
    std::condition_variable queued_;
    std::deque<Step> steps_;
    int runs_ = 0;
    std::vector<bool> answers_;
    std::vector<bool> seen_;
};

class ModelFixture {
public:
    ModelFixture();

    // The bundle's inputs: its resources, no arguments, the driven attempt and the recorder.
    app::ModelInputs inputs();

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path bundle() const { return home_ / "Zephrane.app"; }
    std::filesystem::path resources() const { return bundle() / "Contents/Resources"; }
    std::filesystem::path logFolder() const { return home_ / "Library/Logs/QuillmereInstaller"; }

    void writeConfiguration(const nlohmann::ordered_json& configuration);
    // A 64×32 PNG icon.
    void writeIcon();

    // The messages of every log file in the log folder, without their time stamps, in order.
    std::vector<std::string> logMessages() const;

    DrivenAttempt attempt;
    TelemetryRecorder telemetry;

private:
    TemporaryFolder home_;
    ScopedEnvironmentVariable homeVariable_;
};

}  // namespace testsupport
