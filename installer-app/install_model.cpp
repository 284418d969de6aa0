/*
 * Runs install attempts for the UI. Construction loads the log and the product configuration, and
 * start() runs one attempt at a time on a worker thread. Progress, success and failure come back
 * as queued calls on the object's own thread, which update its state and emit changed(). Each
 * attempt has its own Cancellation, used by requestClose and the destructor. questionLock_,
 * closing_ and pendingAnswer_ let the worker ask the force-quit question on the main thread
 * without waiting forever if the object is destroyed.
 */
#include "installer-app/install_model.h"

#include <QMetaObject>
#include <QString>
#include <QThread>

#include <future>
#include <system_error>
#include <utility>

#include "install-engine/installer_failure.h"
#include "install-engine/undo.h"
#include "installer-app/force_quit_question.h"
#include "platform/user_directories.h"

namespace fs = std::filesystem;

namespace app {

InstallModel::InstallModel(ModelInputs inputs, QObject* parent) : QObject(parent), inputs_(std::move(inputs)) {
    load();
}

InstallModel::~InstallModel() {
    {
        // A question still waiting for the dialog gets "no": its queued call dies with this object.
        std::lock_guard guard(questionLock_);
        closing_ = true;
        if (pendingAnswer_) {
            pendingAnswer_(false);
        }
    }
    // Cancelled before the join, so the attempt is told to stop before the destructor waits for
    // its thread.
    cancellation_->cancel();
    if (attemptThread_.joinable()) {
        attemptThread_.join();
    }
}

void InstallModel::load() {
    inputs_.telemetry.start(inputs_.bundle);
    try {
        // The log is created in its own try, so a failure to create it is still reported;
        // failLoading writes to log_ only when it exists.
        log_ = std::make_shared<engine::InstallLog>();
    } catch (...) {
        failLoading(std::current_exception());
        return;
    }
    try {
        const std::optional<fs::path> resources = resourcesFolder();
        if (!resources) {
            throw engine::InstallerFailure("설치기 리소스가 없습니다.");
        }
        config_ = engine::ProductConfiguration::load(*resources, inputs_.arguments);
        emit changed();
        QImage icon(QString::fromStdString((*resources / "icon.png").string()));
        if (!icon.isNull()) {
            image_ = std::move(icon);
        }
    } catch (...) {
        failLoading(std::current_exception());
    }
}

void InstallModel::failLoading(std::exception_ptr failure) {
    error_ = engine::describe(failure);
    emit changed();
    if (log_) {
        log_->write(*error_);
    }
    inputs_.telemetry.capture(failure);
}

std::optional<fs::path> InstallModel::resourcesFolder() const {
    if (!inputs_.bundle) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path resources = inputs_.bundle->resources();
    if (!fs::is_directory(resources, error)) {
        return std::nullopt;
    }
    return resources;
}

void InstallModel::firstStart() {
    if (started_) {
        return;
    }
    started_ = true;
    start();
}

void InstallModel::start() {
    // Does nothing while an attempt is running, after a failed load (no configuration or log), or
    // once the resources folder is gone.
    if (working_ || !config_ || !log_) {
        return;
    }
    const std::optional<fs::path> resources = resourcesFolder();
    if (!resources) {
        return;
    }
    inputs_.telemetry.beginAttempt(*config_);
    error_.reset();
    fraction_.reset();
    working_ = true;
    critical_ = false;
    emit changed();
    // Each attempt gets a fresh Cancellation, so an earlier cancel does not stop it; the worker
    // keeps its own shared reference.
    cancellation_ = std::make_shared<engine::Cancellation>();

    // The previous attempt's thread has queued its end already; it only has to return.
    if (attemptThread_.joinable()) {
        attemptThread_.join();
    }
    try {
        // std::thread copies config and resources, so the worker uses copies unaffected by later
        // changes here.
        attemptThread_ = std::thread(&InstallModel::runAttempt, this, *config_, *resources, cancellation_);
    } catch (...) {
        // No thread for the attempt: it ends here as a failure, logged like any other.
        std::exception_ptr failure = std::current_exception();
        log_->write(engine::describe(failure));
        finishFailed(failure);
    }
}

void InstallModel::runAttempt(engine::ProductConfiguration config, fs::path resources,
                              std::shared_ptr<engine::Cancellation> cancellation) {
    const std::shared_ptr<engine::InstallLog> log = log_;
    // Each report becomes one queued call of its own; Qt runs the calls posted to one object in
    // the order they were posted, from whichever thread, so nothing is merged or reordered.
    const engine::ProgressOperation progress = [this](const engine::InstallProgress& report) {
        QMetaObject::invokeMethod(this, [this, report] { apply(report); }, Qt::QueuedConnection);
    };
    try {
        // When the attempt calls the force-quit callback from this worker thread, askForceQuit
        // posts the question to the object's thread and blocks for the answer.
        inputs_.attempt(config, resources, log, platform::homeDirectory(), [this] { return askForceQuit(); },
                        *cancellation, progress);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        log->write(engine::describe(failure));
        QMetaObject::invokeMethod(this, [this, failure] { finishFailed(failure); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, [this] { finishSucceeded(); }, Qt::QueuedConnection);
}

void InstallModel::apply(const engine::InstallProgress& progress) {
    inputs_.telemetry.recordPhase(progress.message());
    status_ = progress.message();
    fraction_ = progress.fraction();
    critical_ = progress.critical();
    emit changed();
}

void InstallModel::finishSucceeded() {
    working_ = false;
    emit changed();
    emit attemptSucceeded();
}

void InstallModel::finishFailed(std::exception_ptr failure) {
    working_ = false;
    critical_ = false;
    emit changed();
    inputs_.telemetry.capture(failure);
    bool cancelled = false;
    try {
        // Only a CancellationError gets the fixed cancelled text; any other failure shows its own
        // description.
        std::rethrow_exception(failure);
    } catch (const engine::CancellationError&) {
        cancelled = true;
    } catch (...) {
    }
    error_ = cancelled ? std::string("설치를 취소했습니다.") : engine::describe(failure);
    emit changed();
}

bool InstallModel::requestClose() {
    if (!working_) {
        return true;
    }
    // A close during a critical step is refused outright. Otherwise the attempt is asked to stop
    // but the close is still refused, so the window waits for the attempt to end.
    if (critical_) {
        return false;
    }
    cancellation_->cancel();
    status_ = "취소 중…";
    emit changed();
    return false;
}

bool InstallModel::askForceQuit() {
    // Asked on the main thread itself, the question cannot wait for a queued call to show it.
    if (QThread::currentThread() == thread()) {
        return askToForceQuit();
    }
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    auto once = std::make_shared<std::once_flag>();
    // Both the queued question and the destructor may settle the answer; call_once lets only the
    // first one set the promise, where a second set_value would throw.
    auto settle = [answer, once](bool value) { std::call_once(*once, [&] { answer->set_value(value); }); };
    {
        // Under the lock, the destructor either sets closing_ first, so no question is posted, or
        // finds pendingAnswer_ and answers false, so future.get() cannot wait forever.
        std::lock_guard guard(questionLock_);
        if (closing_) {
            return false;
        }
        pendingAnswer_ = settle;
        QMetaObject::invokeMethod(this, [settle] { settle(askToForceQuit()); }, Qt::QueuedConnection);
    }
    bool force = false;
    try {
        force = future.get();
    } catch (const std::future_error&) {
        // The queued question was discarded unanswered: nothing was allowed.
    }
    std::lock_guard guard(questionLock_);
    pendingAnswer_ = nullptr;
    return force;
}

}  // namespace app
