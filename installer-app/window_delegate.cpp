#include "installer-app/window_delegate.h"

#include <QApplication>
#include <QSessionManager>

#include <utility>

#include "installer-app/telemetry/installer_telemetry.h"

namespace app {

WindowDelegate::WindowDelegate(std::function<void()> flush, QObject* parent)
    : QObject(parent), flush_(flush ? std::move(flush) : std::function<void()>(&InstallerTelemetry::flush)) {}

bool WindowDelegate::windowShouldClose() {
    return model_ == nullptr || model_->requestClose();
}

bool WindowDelegate::applicationShouldTerminate() {
    return model_ == nullptr || model_->requestClose();
}

void WindowDelegate::applicationWillTerminate() {
    flush_();
}

void WindowDelegate::terminate() {
    if (applicationShouldTerminate()) {
        // exit() ends the event loop without asking the windows again: the answer is given.
        QCoreApplication::exit(0);
    }
}

void WindowDelegate::install(QApplication& application) {
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(&application, &QCoreApplication::aboutToQuit, this, &WindowDelegate::applicationWillTerminate);
    connect(&application, &QGuiApplication::commitDataRequest, this, &WindowDelegate::commitData,
            Qt::DirectConnection);
}

void WindowDelegate::commitData(QSessionManager& manager) {
    // A refusal can only be told to a session manager that lets the application interact.
    if (!applicationShouldTerminate() && manager.allowsInteraction()) {
        manager.cancel();
        manager.release();
    }
}

}  // namespace app
