// The state that the installer window shows, and the bridge between the window and the engine.
//
// One model exists per process. Creating it starts telemetry, opens the install log in its default
// folder under the home directory, loads the product configuration from the bundle's resources and
// the command line, then the icon; a failure there becomes the `error` text (written to the log
// when it opened, and captured), and no attempt can start afterwards.
//
// `start()` runs one attempt at a time on a thread of its own with a new Cancellation. Each
// progress report reaches the model as one queued call on the main thread, in the order the
// engine made them; the end of the attempt is queued after them. The force-quit question is an
// application-modal message box shown on the main thread while the attempt's thread waits for the
// answer. Every public member, signal and field belongs to the main thread (the attempt's thread
// reaches the model only through those queued calls and the question); `changed()` fires after
// every assignment of a shown field. The destructor cancels a running attempt and waits for its thread.
#pragma once

#include <QImage>
#include <QObject>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install-engine/cancellation.h"
#include "install-engine/install_log.h"
#include "install-engine/install_progress.h"
#include "install-engine/product_configuration.h"
#include "installer-app/model_inputs.h"

namespace app {

class InstallModel : public QObject {
    Q_OBJECT

public:
    explicit InstallModel(ModelInputs inputs, QObject* parent = nullptr);
    ~InstallModel() override;

    const std::string& status() const { return status_; }
    std::optional<double> fraction() const { return fraction_; }
    bool critical() const { return critical_; }
    bool working() const { return working_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<engine::ProductConfiguration>& config() const { return config_; }
    const std::optional<QImage>& image() const { return image_; }
    const std::shared_ptr<engine::InstallLog>& log() const { return log_; }

    // Starts one attempt unless one is working or the configuration, the log or the resources
    // folder is missing; returns at once.
    void start();
    // True when the window may close or the application quit now. While an attempt is working it
    // answers false: outside a critical phase it also cancels the attempt and shows "취소 중…".
    bool requestClose();
    // For the window's first appearance: the first call starts an attempt, later ones do nothing.
    void firstStart();

signals:
    // A shown field (status, fraction, critical, working, error, config) was assigned.
    void changed();
    // An attempt succeeded; the application should now quit.
    void attemptSucceeded();

private:
    void load();
    void failLoading(std::exception_ptr failure);
    std::optional<std::filesystem::path> resourcesFolder() const;
    void runAttempt(engine::ProductConfiguration config, std::filesystem::path resources,
                    std::shared_ptr<engine::Cancellation> cancellation);
    void apply(const engine::InstallProgress& progress);
    void finishSucceeded();
    void finishFailed(std::exception_ptr failure);
    bool askForceQuit();

    ModelInputs inputs_;
    std::string status_ = "설치 준비 중…";
    std::optional<double> fraction_;
    bool critical_ = false;
    bool working_ = false;
    std::optional<std::string> error_;
    std::optional<engine::ProductConfiguration> config_;
    std::optional<QImage> image_;
    std::shared_ptr<engine::InstallLog> log_;
    std::shared_ptr<engine::Cancellation> cancellation_ = std::make_shared<engine::Cancellation>();
    bool started_ = false;

    std::thread attemptThread_;
    // The force-quit question the attempt's thread waits on, answered by the dialog or, when the
    // model goes away first, by the destructor.
    std::mutex questionLock_;
    std::function<void(bool)> pendingAnswer_;
    bool closing_ = false;
};

}  // namespace app
