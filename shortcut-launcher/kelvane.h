// The shortcut program's application object: runs the launch sequence once, off the main thread,
// then quits, after showing the alert "런처를 실행할 수 없습니다." when the sequence failed.
//
// Lives on the main thread; `start` returns at once. The alert is application-modal and the
// program quits when it is dismissed.
#pragma once

#include <QObject>
#include <QString>

#include "shortcut-launcher/launch_sequence.h"

namespace shortcut {

class Kelvane : public QObject {
    Q_OBJECT

public:
    explicit Kelvane(LaunchEnvironment environment, QObject* parent = nullptr);

    // Starts the launch sequence on a thread of its own.
    void start();

signals:
    // The sequence has ended and the program is about to quit (after the alert, if any).
    void finished();

private:
    void conclude(bool launched, const QString& failure);

    LaunchEnvironment environment_;
};

}  // namespace shortcut
