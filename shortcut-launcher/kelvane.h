// The shortcut program's application object: runs the launch sequence once, off the main thread,
// then quits, after showing the alert "런처를 실행할 수 없습니다." when the sequence failed.
//
// Lives on the main thread; `start` returns at once, and a second call does nothing. The outcome
// comes back to the main thread as a queued call. The alert is application-modal and the program
// quits when it is dismissed. The destructor waits for the sequence's thread to end.
#pragma once

#include <QObject>
#include <QString>

#include <thread>

#include "shortcut-launcher/launch_sequence.h"

namespace shortcut {

class Kelvane : public QObject {
    Q_OBJECT

public:
    explicit Kelvane(LaunchEnvironment environment, QObject* parent = nullptr);
    ~Kelvane() override;

    // Starts the launch sequence on a thread of its own.
    void start();

signals:
    // The sequence has ended and the program is about to quit (after the alert, if any).
    void finished();

private:
    void conclude(bool launched, const QString& failure);

    LaunchEnvironment environment_;
    std::thread sequence_;
};

}  // namespace shortcut
