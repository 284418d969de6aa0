// Progress reports through the install model to the installer window, with a large icon against a
// small one.
//
// `window-bench REPORTS ROUNDS` shows the installer window under Qt's offscreen platform (unless
// QT_QPA_PLATFORM names another) over a model whose attempt makes REPORTS progress reports in one
// burst, as the engine does once per archive entry. The main thread's processor time is taken from
// the moment every report is queued until the window has applied the last one and painted: the
// time the main thread spends on them, during which it does nothing else. Rounds alternate between
// a bundle with a 1024-pixel icon and one with a 64-pixel icon, each first in every other round;
// the line printed gives the ratio of the medians (large over small) and the milliseconds a report
// with the large icon. Telemetry is left out: it is not the window's work.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "installer-app/install_model.h"
#include "installer-app/installer_view.h"
#include "installer-app/window_delegate.h"
#include "tests/installer-app/model_fixture.h"

namespace {

constexpr const char* placing = "앱 파일 배치 중…";
constexpr const char* placed = "앱 파일 배치 완료";

// The processor time of the calling thread: the main thread is busy with the reports from the
// start to the end of a measurement, and its processor time does not count the moments when the
// machine's other work takes the processor away from it.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Keeps the offscreen platform's notes about what it cannot do out of the benchmark's output.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("This plugin does not support") || message.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) {
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// A square icon with some detail, so that scaling it is real work.
void writeIcon(const std::filesystem::path& file, int side) {
    QImage icon(side, side, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int ring = 0; ring < 8; ++ring) {
        painter.setBrush(QColor::fromHsv(ring * 40, 180, 220));
        const int inset = ring * side / 20;
        painter.drawEllipse(inset, inset, side - 2 * inset, side - 2 * inset);
    }
    painter.end();
    if (!icon.save(QString::fromStdString(file.string()), "PNG")) {
        throw std::runtime_error("cannot write the icon " + file.string());
    }
}

// Seconds that the main thread spends on `reports` reports with an icon of `side` pixels.
double measure(int side, int reports) {
    testsupport::ModelFixture fixture;
    writeIcon(fixture.resources() / "icon.png", side);
    app::ModelInputs inputs = fixture.inputs();
    inputs.telemetry = app::ModelTelemetry{
        .start = [](const std::optional<platform::MainBundle>&) {},
        .beginAttempt = [](const engine::ProductConfiguration&) {},
        .recordPhase = [](const std::string&) {},
        .capture = [](std::exception_ptr) {},
    };
    app::InstallModel model(std::move(inputs));
    app::WindowDelegate delegate([] {});
    app::InstallerView view(model, delegate);
    if (!model.image() || model.image()->width() != side) {
        throw std::runtime_error("the model did not load the icon");
    }
    view.show();
    if (!QTest::qWaitForWindowExposed(&view) || !model.working()) {
        throw std::runtime_error("the window did not start the attempt");
    }

    // Every report is queued before the clock starts: the main thread does nothing else meanwhile.
    std::promise<void> queued;
    fixture.attempt.run([&queued, reports](const engine::ProgressOperation& progress) {
        for (int i = 0; i + 1 < reports; ++i) {
            progress(engine::InstallProgress(placing, 0.99 * i / reports, false));
        }
        progress(engine::InstallProgress(placed, 1.0, false));
        queued.set_value();
    });
    queued.get_future().wait();
    const double start = threadSeconds();
    while (model.status() != placed) {
        QCoreApplication::processEvents();
    }
    // The paints that the last reports asked for.
    QCoreApplication::sendPostedEvents();
    const double seconds = threadSeconds() - start;

    fixture.attempt.succeed();
    if (!QTest::qWaitFor([&] { return !model.working(); }, 10000)) {
        throw std::runtime_error("the attempt did not end");
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-bench REPORTS ROUNDS\n");
        return 2;
    }
    const int reports = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    if (reports < 1 || rounds < 1) {
        std::fprintf(stderr, "window-bench: REPORTS and ROUNDS must be positive\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qInstallMessageHandler(quietOffscreenNotes);
    int qtArguments = 1;
    QApplication application(qtArguments, argv);
    try {
        // One round of each first, so that neither pays for the first use of fonts and styles.
        measure(1024, reports);
        measure(64, reports);
        std::vector<double> large;
        std::vector<double> small;
        // Each goes first in every other round, so that neither pays more often for what the
        // round before left behind.
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                large.push_back(measure(1024, reports));
                small.push_back(measure(64, reports));
            } else {
                small.push_back(measure(64, reports));
                large.push_back(measure(1024, reports));
            }
        }
        const double ours = bench::median(large);
        const double peer = bench::median(small);
        std::printf("window: ratio %.2f (main-thread time: ours %.1f ms for %d reports with a 1024-pixel icon, "
                    "%.4f ms a report; peer %.1f ms with a 64-pixel icon; medians of %d)\n",
                    ours / peer, ours * 1000, reports, ours * 1000 / reports, peer * 1000, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
