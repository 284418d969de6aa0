#include "shortcut-launcher/kelvane.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <thread>

namespace shortcut {

Kelvane::Kelvane(LaunchEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {}

Kelvane::~Kelvane() {
    if (sequence_.joinable()) {
        sequence_.join();
    }
}

void Kelvane::start() {
    if (sequence_.joinable()) {
        return;
    }
    // Opening the launcher waits for a child process; the main thread keeps serving events
    // meanwhile and learns the outcome through a queued call.
    QPointer<Kelvane> self(this);
    sequence_ = std::thread([self, environment = environment_] {
        bool launched = false;
        QString failure;
        try {
            launch(environment);
            launched = true;
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // The application object outlives this thread: the program quits only once the outcome
        // has been handled, and this object, destroyed before the application, joins the thread
        // first. `self` is read on the main thread only.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, launched, failure] {
            if (self) {
                self->conclude(launched, failure);
            }
        }, Qt::QueuedConnection);
    });
}

void Kelvane::conclude(bool launched, const QString& failure) {
    if (!launched) {
        QMessageBox alert;
        alert.setText(QStringLiteral("런처를 실행할 수 없습니다."));
        alert.setInformativeText(failure);
        alert.setWindowModality(Qt::ApplicationModal);
        // Brought to the front before it runs: activating a window that is not shown yet does
        // nothing.
        alert.show();
        alert.raise();
        alert.activateWindow();
        alert.exec();
    }
    emit finished();
    QCoreApplication::quit();
}

}  // namespace shortcut
