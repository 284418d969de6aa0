#include "installer-app/window_delegate.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>

#include "install-engine/installer_failure.h"
#include "installer-app/installer_view.h"
#include "tests/installer-app/model_fixture.h"
#include "tests/installer-app/offscreen_test_main.h"

using engine::InstallProgress;

namespace {

enum class State { Idle, Working, Critical };
enum class Path { CloseButton, CloseAction, QuitShortcut };

// The program's set-up: a model, the delegate installed on the application, the window, and the
// quit after a successful attempt.
struct Program {
    explicit Program(testsupport::ModelFixture& fixture)
        : fixture(fixture), model(fixture.inputs()), delegate([this] { ++flushes; }), view(model, delegate) {
        delegate.install(*qApp);
        QObject::connect(&model, &app::InstallModel::attemptSucceeded, &delegate, &app::WindowDelegate::terminate);
    }
    ~Program() {
        QObject::disconnect(qApp, nullptr, &delegate, nullptr);
        if (model.working()) {
            fixture.attempt.fail(std::make_exception_ptr(engine::CancellationError()));
            if (!QTest::qWaitFor([&] { return !model.working(); }, 10000)) {
                qWarning("the attempt did not end");
            }
        }
    }

    // Runs the application's event loop with `action` as its first event; true when the
    // application quit. With `expectQuit` false the loop is ended by a call queued behind the
    // action, so a quit that the action made, at once or through a queued event, still wins.
    bool quits(const std::function<void()>& action, bool expectQuit) {
        QTimer first;
        first.setSingleShot(true);
        QObject::connect(&first, &QTimer::timeout, [&] {
            action();
            if (!expectQuit) {
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(99); }, Qt::QueuedConnection);
            }
        });
        // A bound for a quit that never comes; the timer dies with this call.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(98); });
        first.start(0);
        bound.start(20000);
        return QCoreApplication::exec() == 0;
    }

    testsupport::ModelFixture& fixture;
    int flushes = 0;
    app::InstallModel model;
    app::WindowDelegate delegate;
    app::InstallerView view;
};

}  // namespace

class WindowDelegateTest : public QObject {
    Q_OBJECT

private slots:
    void withoutModelEverythingIsAllowed();
    void closeAndQuitPaths_data();
    void closeAndQuitPaths();
    void successfulAttemptQuitsWithoutAsking();
};

void WindowDelegateTest::withoutModelEverythingIsAllowed() {
    app::WindowDelegate delegate([] {});
    QVERIFY(delegate.windowShouldClose());
    QVERIFY(delegate.applicationShouldTerminate());
    QVERIFY(app::WindowDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

void WindowDelegateTest::closeAndQuitPaths_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<Path>("path");
    const std::pair<const char*, Path> paths[] = {{"close button", Path::CloseButton},
                                                 {"Ctrl+Q", Path::QuitShortcut}};
    const std::pair<const char*, State> states[] = {
        {"idle", State::Idle}, {"working", State::Working}, {"critical", State::Critical}};
    for (const auto& [stateName, state] : states) {
        for (const auto& [pathName, path] : paths) {
            QTest::addRow("%s, %s", stateName, pathName) << state << path;
        }
    }
    QTest::addRow("idle, 닫기") << State::Idle << Path::CloseAction;
}

void WindowDelegateTest::closeAndQuitPaths() {
    QFETCH(State, state);
    QFETCH(Path, path);
    testsupport::ModelFixture fixture;
    Program program(fixture);
    program.view.show();
    QVERIFY(QTest::qWaitForWindowActive(&program.view));
    QVERIFY(program.model.working());
    std::string status;
    switch (state) {
    case State::Idle:
        status = "연결이 끊어졌습니다.";
        fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure(status)));
        QTRY_VERIFY(!program.model.working());
        status = "설치 준비 중…";
        break;
    case State::Working:
        status = "다운로드 중…";
        fixture.attempt.report(InstallProgress(status, 0.3, false));
        break;
    case State::Critical:
        status = "설치 파일 교체 중…";
        fixture.attempt.report(InstallProgress(status, std::nullopt, true));
        break;
    }
    QTRY_COMPARE(program.model.status(), status);

    const bool quit = program.quits(
        [&] {
        switch (path) {
        case Path::CloseButton:
            program.view.close();
            break;
        case Path::CloseAction:
            for (QPushButton* button : program.view.findChildren<QPushButton*>()) {
                if (button->text() == "닫기") {
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
            break;
        case Path::QuitShortcut:
            QTest::keyClick(&program.view, Qt::Key_Q, Qt::ControlModifier);
            break;
        }
        },
        state == State::Idle);

    if (state == State::Idle) {
        QVERIFY(quit);
        QCOMPARE(program.flushes, 1);
        QCOMPARE(program.model.status(), status);
        return;
    }
    QVERIFY(!quit);
    QVERIFY(program.view.isVisible());
    QVERIFY(program.model.working());
    fixture.attempt.checkpoint();
    if (state == State::Critical) {
        // Refused without effect: nothing cancelled, the status as the engine left it.
        QCOMPARE(program.model.status(), status);
        QTRY_COMPARE(fixture.attempt.cancellationsSeen(), std::vector<bool>{false});
        return;
    }
    // Cancelling: the window stays until the attempt has ended; then closing quits.
    QCOMPARE(program.model.status(), std::string("취소 중…"));
    QTRY_VERIFY(!program.model.working());
    QCOMPARE(program.model.error(), std::optional<std::string>("설치를 취소했습니다."));
    QVERIFY(program.view.isVisible());
    const int flushesBefore = program.flushes;
    QVERIFY(program.quits([&] { program.view.close(); }, true));
    QVERIFY(!program.view.isVisible());
    QCOMPARE(program.flushes, flushesBefore + 1);
}

void WindowDelegateTest::successfulAttemptQuitsWithoutAsking() {
    testsupport::ModelFixture fixture;
    Program program(fixture);
    fixture.attempt.report(InstallProgress("설치 완료", 1.0, true));
    fixture.attempt.succeed();
    QVERIFY(program.quits([&] { program.view.show(); }, true));
    QCOMPARE(program.flushes, 1);
    QVERIFY(!program.model.working());
    QCOMPARE(program.model.status(), std::string("설치 완료"));
}

ZEPHRANE_OFFSCREEN_TEST_MAIN(WindowDelegateTest)
#include "window_delegate_test.moc"
