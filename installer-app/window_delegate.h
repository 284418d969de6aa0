// The close and quit rules of the installer: one object that answers for the window and for the
// application.
//
// Every way out goes through the model's requestClose(): the window's close button (through
// `windowShouldClose`, also when the platform closes every window to quit), the application's quit
// path `terminate()` (used by "닫기", Ctrl+Q and a finished attempt) and a session manager's
// request to end the session. Before the window has handed over the model,
// everything is allowed. Closing the last window quits the application, and quitting flushes
// telemetry first. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "installer-app/install_model.h"

class QApplication;
class QSessionManager;

namespace app {

class WindowDelegate : public QObject {
    Q_OBJECT

public:
    // `flush` runs when the application is about to quit; by default the telemetry flush.
    explicit WindowDelegate(std::function<void()> flush = {}, QObject* parent = nullptr);

    InstallModel* model() const { return model_; }
    void setModel(InstallModel* model) { model_ = model; }

    bool windowShouldClose();
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // The application's quit path: quits the event loop when `applicationShouldTerminate` allows.
    void terminate();
    // Makes this object the delegate of `application`: its quit signals and session requests.
    void install(QApplication& application);

private:
    void commitData(QSessionManager& manager);

    QPointer<InstallModel> model_;
    std::function<void()> flush_;
};

}  // namespace app
