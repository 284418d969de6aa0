/*
 * Tests app::InstallModel, the Qt object that loads the installer's configuration and icon on
 * construction and runs install attempts. It also turns progress reports into status, fraction and
 * critical state, decides whether a close request is allowed, and asks the force-quit question in
 * a message box. A ModelFixture provides the inputs, a log, a telemetry recorder and a scripted
 * attempt that each test drives with report, checkpoint, fail, succeed and askForceQuit. Reports
 * reach the model only once events are served, so the tests use QTRY macros or waitForEnd after
 * each step before checking state.
 */
#include "installer-app/install_model.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "install-engine/install_log.h"
#include "install-engine/installer_failure.h"
#include "install-engine/product_configuration.h"
#include "tests/installer-app/model_fixture.h"
#include "tests/installer-app/offscreen_test_main.h"
#include "tests/support/valid_configuration.h"

namespace fs = std::filesystem;
using engine::InstallProgress;
using Strings = std::vector<std::string>;

namespace {

const std::string preparing = "설치 준비 중…";
const std::string cancelling = "취소 중…";
const std::string cancelled = "설치를 취소했습니다.";
// The text the log records when an attempt ends cancelled, taken from the engine's own exception.
const std::string cancellationText = engine::CancellationError().what();

// Returns the what() of an Exception thrown by `action`; exceptions of other types propagate. Lets
// expected messages come from the engine rather than from copied wording.
template <typename Exception>
std::string whatOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& failure) {
        return failure.what();
    }
    return "(nothing thrown)";
}

// Waits, serving events, until `model` has no attempt working.
bool waitForEnd(const app::InstallModel& model) {
    // Gives up after 10000 ms and returns false if an attempt is still working.
    return QTest::qWaitFor([&] { return !model.working(); }, 10000);
}

}  // namespace

class InstallModelTest : public QObject {
    Q_OBJECT

private slots:
    void loadFailuresAreShownLoggedAndCaptured();
    void loadsTheConfigurationThenTheIcon();
    void attemptStatesAndCloseRequests();
    void retryClearsErrorAndFractionAndUsesANewCancellation();
    void successClearsWorkingThenAsksToQuit();
    void burstOfReportsIsAppliedOnceEachInOrder();
    void forceQuitQuestionIsAnsweredThroughTheDialog_data();
    void forceQuitQuestionIsAnsweredThroughTheDialog();
    void goingAwayAnswersAWaitingQuestion();
    void forceQuitQuestionAskedOnTheMainThread();
};

void InstallModelTest::loadFailuresAreShownLoggedAndCaptured() {
    // Each case breaks one load input. The expected text is computed after arranging, because two
    // of the messages come from engine calls on the arranged files.
    struct Case {
        const char* name;
        std::function<void(testsupport::ModelFixture&, app::ModelInputs&)> arrange;
        // The expected text, worked out once the case is arranged.
        std::function<std::string(testsupport::ModelFixture&)> expected;
        // Whether a log could be opened. In the log-folder case the message reaches telemetry
        // only.
        bool logged;
    };
    const auto fixed = [](std::string text) { return [text](testsupport::ModelFixture&) { return text; }; };
    const std::vector<Case> cases = {
        {"no bundle", [](auto&, app::ModelInputs& inputs) { inputs.bundle.reset(); }, fixed("설치기 리소스가 없습니다."),
         true},
        {"no resources folder", [](testsupport::ModelFixture& f, auto&) { fs::remove_all(f.resources()); },
         fixed("설치기 리소스가 없습니다."), true},
        {"invalid configuration",
         [](testsupport::ModelFixture& f, auto&) {
             auto configuration = testsupport::validConfigurationFile();
             configuration["appBundleName"] = "Other.app";
             f.writeConfiguration(configuration);
         },
         fixed("지원하지 않는 설치 대상입니다."), true},
        {"unknown option", [](auto&, app::ModelInputs& inputs) { inputs.arguments = {"--verbose"}; },
         fixed("지원하지 않는 실행 옵션: --verbose"), true},
        {"configuration not JSON",
         [](testsupport::ModelFixture& f, auto&) { testsupport::writeFile(f.resources() / "config.json", "{\"title\":"); },
         [](testsupport::ModelFixture& f) {
             // Loading the broken file directly yields the parser's own message, so the test does
             // not depend on its wording.
             return whatOf<std::exception>([&] { engine::ProductConfiguration::load(f.resources(), {}); });
         },
         true},
        {"log folder cannot be made",
         [](testsupport::ModelFixture& f, auto&) { testsupport::writeFile(f.home() / "Library", "a file"); },
         [](testsupport::ModelFixture&) { return whatOf<std::exception>([] { engine::InstallLog log; }); }, false},
    };
    for (const Case& each : cases) {
        testsupport::ModelFixture fixture;
        app::ModelInputs inputs = fixture.inputs();
        each.arrange(fixture, inputs);
        const std::string expected = each.expected(fixture);
        // The constructor does all the loading, so load failures show without any start call.
        app::InstallModel model(std::move(inputs));

        QVERIFY2(model.error() == expected, each.name);
        QVERIFY2(!model.config() && !model.image() && !model.working(), each.name);
        QVERIFY2(model.status() == preparing, each.name);
        QVERIFY2((model.log() != nullptr) == each.logged, each.name);
        QVERIFY2(fixture.logMessages() == (each.logged ? Strings{expected} : Strings{}), each.name);
        // In every case telemetry holds exactly a start and one capture of the same message, even
        // when no log exists.
        QVERIFY2((fixture.telemetry.calls == Strings{"start", "capture " + expected}), each.name);
        // Telemetry was started before any log file existed.
        QVERIFY2(!fixture.telemetry.logExistedAtStart, each.name);

        // Final: neither the first appearance nor a retry starts anything.
        model.firstStart();
        // After a load failure, neither firstStart nor a retry runs the attempt. The 20 ms wait
        // gives any queued start a chance to show itself.
        model.start();
        QTest::qWait(20);
        QVERIFY2(fixture.attempt.runs() == 0 && !model.working(), each.name);
        QVERIFY2(fixture.telemetry.calls.size() == 2, each.name);
        // No attempt is working, so closing is allowed.
        QVERIFY2(model.requestClose(), each.name);
    }
}

void InstallModelTest::loadsTheConfigurationThenTheIcon() {
    struct Case {
        const char* name;
        std::function<void(testsupport::ModelFixture&)> icon;
        Strings arguments;
        std::string title;
        // A default QSize is empty, which marks "no image"; 64 x 32 is the size of the fixture's
        // icon.
        QSize image;  // empty: no image
    };
    const std::vector<Case> cases = {
        {"icon", [](auto&) {}, {}, "Pendrel", QSize(64, 32)},
        {"no icon", [](testsupport::ModelFixture& f) { fs::remove(f.resources() / "icon.png"); }, {}, "Pendrel", {}},
        {"unreadable icon",
         [](testsupport::ModelFixture& f) { testsupport::writeFile(f.resources() / "icon.png", "not a picture"); },
         {},
         "Pendrel",
         {}},
        {"instance option", [](auto&) {}, {"-psn_0_42", "--instance", "beta"}, "beta", QSize(64, 32)},
    };
    for (const Case& each : cases) {
        testsupport::ModelFixture fixture;
        each.icon(fixture);
        app::ModelInputs inputs = fixture.inputs();
        inputs.arguments = each.arguments;
        app::InstallModel model(std::move(inputs));

        // The "-psn_0_42" argument in the instance case is accepted without error, unlike
        // "--verbose" among the failure cases, and "--instance beta" makes the title "beta".
        QVERIFY2(!model.error(), each.name);
        QVERIFY2(model.config() && model.config()->title == each.title, each.name);
        // A missing or unreadable icon is not an error; only the image is absent.
        QVERIFY2(model.image().has_value() == !each.image.isEmpty(), each.name);
        QVERIFY2(!model.image() || model.image()->size() == each.image, each.name);
        // On a clean load the log file exists on disk but holds no messages.
        QVERIFY2(model.log() && fs::exists(model.log()->url()), each.name);
        QVERIFY2(fixture.logMessages().empty(), each.name);
        QVERIFY2(fixture.telemetry.calls == Strings{"start"}, each.name);
        QVERIFY2(!fixture.telemetry.logExistedAtStart, each.name);
        QVERIFY2(!model.working() && model.status() == preparing && model.requestClose(), each.name);
    }
}

void InstallModelTest::attemptStatesAndCloseRequests() {
    testsupport::ModelFixture fixture;
    app::InstallModel model(fixture.inputs());

    // Working: nothing of the earlier state but the status line.
    model.start();
    // start clears critical, error and fraction at once, before the attempt has run.
    QVERIFY(model.working() && !model.critical() && !model.error() && !model.fraction());
    QCOMPARE(model.status(), preparing);
    // The attempt runs off the main thread, so the test waits for it to begin.
    QTRY_COMPARE(fixture.attempt.runs(), 1);
    model.start();  // a second start while working changes nothing
    // Only one "begin" entry, which proves the second start was ignored.
    QCOMPARE(fixture.telemetry.calls, (Strings{"start", "begin dev.tql.quillmere"}));

    fixture.attempt.report(InstallProgress("다운로드 중…", 0.25, false));
    QTRY_COMPARE(model.status(), std::string("다운로드 중…"));
    QCOMPARE(model.fraction(), std::optional<double>(0.25));

    // Critical: refused, and nothing is remembered for later.
    fixture.attempt.report(InstallProgress("설치 파일 교체 중…", std::nullopt, true));
    // A critical report without a fraction clears the fraction, and a close request is refused
    // while critical.
    QTRY_VERIFY(model.critical());
    QVERIFY(!model.fraction());
    QVERIFY(!model.requestClose());
    QCOMPARE(model.status(), std::string("설치 파일 교체 중…"));
    fixture.attempt.report(InstallProgress("서명 확인 중…", std::nullopt, false));
    // The checkpoint records whether cancellation was requested. A recorded false shows that the
    // close refused during the critical phase was not kept for later.
    fixture.attempt.checkpoint();
    QTRY_COMPARE(fixture.attempt.cancellationsSeen(), std::vector<bool>{false});
    QTRY_COMPARE(model.status(), std::string("서명 확인 중…"));
    QVERIFY(!model.critical());

    // Cancelling: refused, the attempt cancelled and "취소 중…" shown until the next report.
    QVERIFY(!model.requestClose());
    // A close refused outside a critical phase cancels the attempt and sets the status to the
    // cancelling text.
    QCOMPARE(model.status(), cancelling);
    QVERIFY(model.working());
    fixture.attempt.report(InstallProgress("새 앱 확인 중…", 0.5, false));
    // A later report overwrites the cancelling status, and each further refused close sets it
    // again.
    QTRY_COMPARE(model.status(), std::string("새 앱 확인 중…"));
    QVERIFY(!model.requestClose());
    QCOMPARE(model.status(), cancelling);

    // This checkpoint sees the cancellation, so the attempt ends. The error becomes the cancelled
    // text, while status and the 0.5 fraction stay as they were.
    fixture.attempt.checkpoint();
    QVERIFY(waitForEnd(model));
    QCOMPARE(fixture.attempt.cancellationsSeen(), (std::vector<bool>{false, true}));
    QCOMPARE(model.error(), std::optional<std::string>(cancelled));
    QVERIFY(!model.critical());
    QCOMPARE(model.status(), cancelling);
    QCOMPARE(model.fraction(), std::optional<double>(0.5));
    QCOMPARE(fixture.logMessages(), Strings{cancellationText});
    // Cancellation is captured in telemetry under the fixed label "cancellation", not under its
    // message.
    QCOMPARE(fixture.telemetry.calls.back(), std::string("capture cancellation"));

    // Idle again: closing is allowed at once.
    QVERIFY(model.requestClose());
    QCOMPARE(model.status(), cancelling);
    // Allowing the close does not start another attempt.
    QCOMPARE(fixture.attempt.runs(), 1);
}

void InstallModelTest::retryClearsErrorAndFractionAndUsesANewCancellation() {
    testsupport::ModelFixture fixture;
    app::InstallModel model(fixture.inputs());
    // firstStart starts the first attempt.
    model.firstStart();
    fixture.attempt.report(InstallProgress("다운로드 중…", 0.5, false));
    QTRY_COMPARE(model.fraction(), std::optional<double>(0.5));
    // A refused close during a non-critical phase cancels this attempt.
    QVERIFY(!model.requestClose());
    fixture.attempt.checkpoint();
    QVERIFY(waitForEnd(model));
    QCOMPARE(model.error(), std::optional<std::string>(cancelled));

    model.firstStart();  // the first appearance starts only once
    QTest::qWait(20);
    QVERIFY(!model.working());
    QCOMPARE(fixture.attempt.runs(), 1);

    // A retry clears error and fraction but keeps the cancelling status text until the next report
    // arrives.
    model.start();
    QVERIFY(model.working() && !model.critical() && !model.error() && !model.fraction());
    QCOMPARE(model.status(), cancelling);
    fixture.attempt.checkpoint();
    // The history across both attempts is {true, false}, so the retry got a fresh, uncancelled
    // Cancellation.
    QTRY_COMPARE(fixture.attempt.cancellationsSeen(), (std::vector<bool>{true, false}));
    QVERIFY(model.working());

    fixture.attempt.report(InstallProgress("서명 확인 중…", 0.9, false));
    // An InstallerFailure's message becomes the error, and status and fraction keep the values of
    // the last report.
    fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure("서명이 올바르지 않습니다.")));
    QVERIFY(waitForEnd(model));
    QCOMPARE(model.error(), std::optional<std::string>("서명이 올바르지 않습니다."));
    QCOMPARE(model.status(), std::string("서명 확인 중…"));
    QCOMPARE(model.fraction(), std::optional<double>(0.9));
    QCOMPARE(fixture.logMessages(), (Strings{cancellationText, "서명이 올바르지 않습니다."}));
    // Each attempt adds a "begin" with the product id, each report a "phase" with its status, and
    // each failed end a capture.
    QCOMPARE(fixture.telemetry.calls,
             (Strings{"start", "begin dev.tql.quillmere", "phase 다운로드 중…", "capture cancellation",
                      "begin dev.tql.quillmere", "phase 서명 확인 중…", "capture 서명이 올바르지 않습니다."}));
    QCOMPARE(fixture.attempt.runs(), 2);
}

void InstallModelTest::successClearsWorkingThenAsksToQuit() {
    testsupport::ModelFixture fixture;
    app::InstallModel model(fixture.inputs());
    std::vector<bool> workingWhenAsked;
    // Records `working` at the moment attemptSucceeded is emitted; false means working is cleared
    // before the signal.
    connect(&model, &app::InstallModel::attemptSucceeded, this, [&] { workingWhenAsked.push_back(model.working()); });
    model.start();
    fixture.attempt.report(InstallProgress("설치 완료", 1.0, true));
    fixture.attempt.succeed();
    QVERIFY(waitForEnd(model));
    QCOMPARE(workingWhenAsked, std::vector<bool>{false});
    QCOMPARE(model.status(), std::string("설치 완료"));
    QCOMPARE(model.fraction(), std::optional<double>(1.0));
    // The critical flag of the last report survives a successful end, and success adds no capture.
    QVERIFY(model.critical());
    QVERIFY(!model.error());
    QVERIFY(fixture.logMessages().empty());
    QCOMPARE(fixture.telemetry.calls, (Strings{"start", "begin dev.tql.quillmere", "phase 설치 완료"}));
}

void InstallModelTest::burstOfReportsIsAppliedOnceEachInOrder() {
    testsupport::ModelFixture fixture;
    app::InstallModel model(fixture.inputs());
    constexpr int count = 2000;
    std::vector<double> shown;
    std::optional<size_t> phasesAtEnd;
    // Records every fraction shown while working, and the telemetry size at the first change after
    // the attempt ended.
    connect(&model, &app::InstallModel::changed, this, [&] {
        if (model.working() && model.fraction()) {
            shown.push_back(*model.fraction());
        }
        if (!model.working() && !phasesAtEnd) {
            phasesAtEnd = fixture.telemetry.calls.size();
        }
    });
    model.start();
    // Drops anything recorded by start's own change, so only reports are compared.
    shown.clear();
    // Half from a thread of their own, as the download reports, then half from the attempt's thread.
    fixture.attempt.run([](const engine::ProgressOperation& progress) {
        std::thread download([&] {
            for (int i = 0; i < count / 2; ++i) {
                progress(InstallProgress("다운로드 중…", double(i) / count, false));
            }
        });
        // Joining before the second loop makes all thread reports precede the attempt-thread
        // reports.
        download.join();
        for (int i = count / 2; i < count; ++i) {
            progress(InstallProgress("다운로드 중…", double(i) / count, false));
        }
    });
    fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure("연결이 끊어졌습니다.")));
    QVERIFY(waitForEnd(model));

    std::vector<double> expected;
    for (int i = 0; i < count; ++i) {
        expected.push_back(double(i) / count);
    }
    // Every report appears exactly once and in order, 0/2000 through 1999/2000, so nothing is
    // merged or reordered across the two threads.
    QCOMPARE(shown, expected);
    // start, begin, one phase per report, and the end's capture only after all of them.
    QCOMPARE(phasesAtEnd, std::optional<size_t>(2 + count));
    // 2 + 2000 + 1 = 2003 entries: start, begin, one phase per report, and the final capture.
    QCOMPARE(fixture.telemetry.calls.size(), size_t(2 + count + 1));
    QCOMPARE(fixture.telemetry.calls.back(), std::string("capture 연결이 끊어졌습니다."));
}

void InstallModelTest::forceQuitQuestionIsAnsweredThroughTheDialog_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("answer");
    QTest::newRow("강제 종료") << QString("강제 종료") << true;
    QTest::newRow("취소") << QString("취소") << false;
    // An empty press means closing the box with Escape.
    QTest::newRow("Escape") << QString() << false;
}

void InstallModelTest::forceQuitQuestionIsAnsweredThroughTheDialog() {
    QFETCH(QString, press);
    QFETCH(bool, answer);
    testsupport::ModelFixture fixture;
    app::InstallModel model(fixture.inputs());
    model.start();
    fixture.attempt.report(InstallProgress("런처 종료 중…", std::nullopt, false));
    // The attempt calls its force-confirmation callback, which the model answers through a modal
    // message box.
    fixture.attempt.askForceQuit();

    // The box runs its own modal loop, so the answer is given from a timer inside that loop.
    struct Seen {
        QString text, informative, defaultButton, escapeButton;
        QStringList buttons;
        Qt::WindowModality modality = Qt::NonModal;
        // True when no answer had been recorded yet as the box appeared, meaning the attempt was
        // blocked waiting for it.
        bool attemptWaiting = false;
    };
    std::optional<Seen> seen;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer keeps firing while the box is open, so only the first sighting is recorded.
        if (box == nullptr || seen) {
            return;
        }
        seen = Seen{box->text(), box->informativeText(), box->defaultButton()->text(),
                    box->escapeButton()->text(), {}, box->windowModality(), fixture.attempt.answers().empty()};
        for (QAbstractButton* button : box->buttons()) {
            seen->buttons << button->text();
        }
        if (press.isEmpty()) {
            // Escape triggers the escape button, "취소", so the expected answer is false.
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == press) {
                button->click();
            }
        }
    });
    poll.start(5);

    QTRY_COMPARE(fixture.attempt.answers(), std::vector<bool>{answer});
    QVERIFY(seen);
    QCOMPARE(seen->text, QString("런처가 종료되지 않았습니다."));
    QCOMPARE(seen->informative, QString("실행 중인 런처와 backend를 강제 종료하고 설치를 계속하시겠습니까?"));
    seen->buttons.sort();
    QCOMPARE(seen->buttons, (QStringList{"강제 종료", "취소"}));
    QCOMPARE(seen->defaultButton, QString("강제 종료"));
    QCOMPARE(seen->escapeButton, QString("취소"));
    QCOMPARE(seen->modality, Qt::ApplicationModal);
    QVERIFY(seen->attemptWaiting);

    // A "force quit" answer keeps the attempt going until it succeeds. Declining ends it
    // cancelled, with the cancellation logged.
    if (answer) {
        QVERIFY(model.working());
        fixture.attempt.succeed();
        QVERIFY(waitForEnd(model));
        QVERIFY(!model.error());
    } else {
        QVERIFY(waitForEnd(model));
        QCOMPARE(model.error(), std::optional<std::string>(cancelled));
        QCOMPARE(fixture.logMessages(), Strings{cancellationText});
    }
}

void InstallModelTest::goingAwayAnswersAWaitingQuestion() {
    testsupport::ModelFixture fixture;
    auto model = std::make_unique<app::InstallModel>(fixture.inputs());
    model->start();
    fixture.attempt.askForceQuit();
    // Waiting without serving events: a served event would show the question.
    while (fixture.attempt.runs() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // No event is served, so the question can never be shown: the destructor must answer it.
    model.reset();
    // The destructor answers the waiting question with false, and the attempt ends cancelled.
    QCOMPARE(fixture.attempt.answers(), std::vector<bool>{false});
    QCOMPARE(fixture.logMessages(), Strings{cancellationText});
}

void InstallModelTest::forceQuitQuestionAskedOnTheMainThread() {
    // The callback may be called from any thread, the main thread included, where waiting for a
    // queued question would wait forever.
    testsupport::ModelFixture fixture;
    app::ModelInputs inputs = fixture.inputs();
    engine::Installer::ForceConfirmation kept;
    // The attempt keeps the callback and returns at once, so the attempt is over before the
    // callback is ever called.
    inputs.attempt = [&kept](const engine::ProductConfiguration&, const fs::path&,
                             const std::shared_ptr<engine::InstallLog>&, const fs::path&,
                             engine::Installer::ForceConfirmation force, engine::Cancellation&,
                             const engine::ProgressOperation&) { kept = std::move(force); };
    app::InstallModel model(std::move(inputs));
    model.start();
    QVERIFY(waitForEnd(model));
    QVERIFY(kept);

    for (const bool press : {true, false}) {
        QStringList asked;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            asked << box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == (press ? "강제 종료" : "취소")) {
                    button->click();
                }
            }
        });
        poll.start(5);
        // Called on the main thread, the callback must show the box itself and return the clicked
        // answer. The timer fires inside the box's modal loop.
        QCOMPARE(kept(), press);
        // Each call shows the question exactly once.
        QCOMPARE(asked, QStringList{"런처가 종료되지 않았습니다."});
    }
}

ZEPHRANE_OFFSCREEN_TEST_MAIN(InstallModelTest)
#include "install_model_test.moc"
