/*
 * Tests the installer window against a model whose install attempt the test drives through the
 * fixture: it reports progress, fails or succeeds, and the cases check which widgets are shown,
 * their texts, geometry, repaints and key and button behaviour. Each case builds a Window holding
 * the model, a delegate and the view, then shows it, which starts the first attempt. Reports reach
 * the view as queued events, so checks wait with the QTRY macros, waitForEnd or settle. Helpers
 * find widgets by object name or button text, record opened file addresses, count paint and layout
 * events and find the first drawn column of a widget.
 */
#include "installer-app/installer_view.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install-engine/installer_failure.h"
#include "tests/installer-app/model_fixture.h"
#include "tests/installer-app/offscreen_test_main.h"
#include "tests/support/valid_configuration.h"

namespace fs = std::filesystem;
using engine::InstallProgress;

namespace {

// A model, a delegate and the window over them, for one case.
struct Window {
    // Members are built in declaration order (fixture, model, delegate, view), so the view gets
    // references to a model and delegate that already exist; reordering the fields would hand it
    // unbuilt objects. The delegate gets an empty callable.
    explicit Window(testsupport::ModelFixture& fixture, app::ModelInputs inputs)
        : fixture(fixture), model(std::move(inputs)), delegate([] {}), view(model, delegate) {}
    // Uses the fixture's default inputs.
    explicit Window(testsupport::ModelFixture& fixture) : Window(fixture, fixture.inputs()) {}

    // The body runs before the view, delegate and model are destroyed, so a running attempt is
    // ended first. A timeout only warns, and destruction goes on.
    ~Window() {
        // An attempt still running ends as a cancellation, so the model can go.
        if (model.working()) {
            fixture.attempt.fail(std::make_exception_ptr(engine::CancellationError()));
            if (!QTest::qWaitFor([&] { return !model.working(); }, 10000)) {
                qWarning("the attempt did not end");
            }
        }
    }

    // findChild returns null when no child has that object name, and the cases use the result
    // without checking.
    QLabel* label(const char* name) { return view.findChild<QLabel*>(name); }
    app::TabularLabel* percentage() { return view.findChild<app::TabularLabel*>("percentage"); }
    QTextEdit* errorText() { return view.findChild<QTextEdit*>("error"); }
    QProgressBar* bar(const char* name) { return view.findChild<QProgressBar*>(name); }
    // Matches the displayed text exactly; the first match in findChildren order wins, and null
    // means no such button.
    QPushButton* button(const QString& text) {
        for (QPushButton* each : view.findChildren<QPushButton*>()) {
            if (each->text() == text) {
                return each;
            }
        }
        return nullptr;
    }
    // isVisibleTo is relative to the view, so this is true before the view itself is shown, which
    // the first checks in showsEachStateOfAnAttempt rely on. Null counts as not shown.
    bool shown(QWidget* widget) { return widget != nullptr && widget->isVisibleTo(&view); }
    // Processes events for up to 10 seconds and returns false on timeout.
    bool waitForEnd() {
        return QTest::qWaitFor([&] { return !model.working(); }, 10000);
    }
    // On failure QVERIFY returns only from this helper, not from the calling case.
    void show() {
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    testsupport::ModelFixture& fixture;
    app::InstallModel model;
    app::WindowDelegate delegate;
    app::InstallerView view;
};

// Records the addresses that the desktop services were asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Claims the "file" scheme, so a request to open a file address calls open instead of opening
    // anything. The slot is named by a string, hence Q_OBJECT and the moc include. The destructor
    // restores the default handling for later cases.
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// Counts the paints and layout requests that a widget and its descendants receive.
class EventCounter : public QObject {
public:
    // Only widgets that exist at construction are watched; children created later are not counted.
    explicit EventCounter(QWidget* top) {
        watch(top);
        for (QWidget* each : top->findChildren<QWidget*>()) {
            watch(each);
        }
    }

    std::map<QObject*, int> paints;
    std::vector<QObject*> layoutRequests;

protected:
    // Returning false lets every event still reach its widget. Indexing paints with operator[]
    // elsewhere inserts a zero entry.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints[watched];
        } else if (event->type() == QEvent::LayoutRequest) {
            layoutRequests.push_back(watched);
        }
        return false;
    }

private:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
};

// Handles the queued reports and the paints they asked for.
void settle() {
    // Delivers posted events such as the queued reports first, then processes the updates and
    // paints they triggered.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The leftmost column of `widget` as drawn that differs from its top-left pixel, or -1.
int leftmostInk(QWidget* widget) {
    // Scans column by column from the left and takes the top-left pixel of the grab as the
    // background. It returns -1 when every pixel matches it.
    const QImage image = widget->grab().toImage();
    const QRgb background = image.pixel(0, 0);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != background) {
                return x;
            }
        }
    }
    return -1;
}

// Sets the application's font for one case.
class ApplicationFont {
public:
    // Saves the current application font before replacing it. The destructor restores it, so later
    // cases keep the usual font.
    explicit ApplicationFont(const QFont& font) : saved_(QApplication::font()) { QApplication::setFont(font); }
    ~ApplicationFont() { QApplication::setFont(saved_); }

private:
    QFont saved_;
};

}  // namespace

// Each private slot is one case; a slot ending in _data supplies the rows for the slot of the same
// name.
class InstallerViewTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheLoadFailure();
    void showsEachStateOfAnAttempt();
    void brandingRowIsOneCentredBlock();
    void percentageAndBar_data();
    void percentageAndBar();
    void percentageDigitsHaveEqualWidths_data();
    void percentageDigitsHaveEqualWidths();
    void iconIsScaledOnce();
    void progressRepaintsOnlyTheBarAndThePercentage();
    void keepsItsWidthAndGrowsWithALongError();
    void returnPressesRetryOnlyWhenShown();
    void openLogOpensTheLogFileOrNothing();
    void showingAgainStartsNoSecondAttempt();
};

// An invalid appBundleId makes loading fail, so the window opens straight into the error layout.
void InstallerViewTest::showsTheLoadFailure() {
    testsupport::ModelFixture fixture;
    auto configuration = testsupport::validConfigurationFile();
    configuration["appBundleId"] = "Not an identifier";
    fixture.writeConfiguration(configuration);
    Window window(fixture);
    window.show();

    // In this layout the title gains the 설치 suffix, and the tagline stays empty.
    QCOMPARE(window.label("title")->text(), QString("Pendrel 설치"));
    QCOMPARE(window.label("tagline")->text(), QString());
    QVERIFY(!window.shown(window.label("icon")));
    QVERIFY(window.shown(window.errorText()));
    QCOMPARE(window.errorText()->toPlainText(), QString("잘못된 앱 식별자입니다."));
    QVERIFY(window.errorText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(window.errorText()->isReadOnly());
    QVERIFY(window.shown(window.button("로그 열기")) && window.shown(window.button("닫기")));
    QVERIFY(!window.shown(window.button("다시 시도")));
    QVERIFY(!window.shown(window.button("취소")));
    // A failed load never starts an attempt, even after the window is shown.
    QCOMPARE(window.fixture.attempt.runs(), 0);
    // No zoom button; the close and minimise buttons stay.
    const Qt::WindowFlags flags = window.view.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY((flags & Qt::WindowCloseButtonHint) && (flags & Qt::WindowMinimizeButtonHint));
}

// Walks one attempt from the configured state through progress, cancellation, retry and success.
void InstallerViewTest::showsEachStateOfAnAttempt() {
    testsupport::ModelFixture fixture;
    Window window(fixture);
    QLabel* status = window.label("status");

    // Configured, before the first appearance.
    QCOMPARE(window.label("title")->text(), QString("Pendrel"));
    QCOMPARE(window.label("tagline")->text(), QString("런처를 설치합니다"));
    QVERIFY(window.shown(window.label("icon")));
    // Both dimensions are compared exactly, so changing the fixture icon or the scaling rule
    // breaks this line.
    QCOMPARE(window.label("icon")->pixmap().deviceIndependentSize(), QSizeF(56, 28));
    QVERIFY(window.shown(window.bar("busy")) && !window.shown(window.bar("bar")));
    QCOMPARE(status->text(), QString("설치 준비 중…"));
    QVERIFY(!window.shown(window.percentage()));
    // 취소 is visible but disabled until an attempt runs.
    QVERIFY(window.shown(window.button("취소")) && !window.button("취소")->isEnabled());
    QVERIFY(!window.shown(window.errorText()));

    // Shown: the first attempt starts by itself.
    window.show();
    // working() is already true right after show, with no wait.
    QVERIFY(window.model.working());
    QVERIFY(window.button("취소")->isEnabled());

    // A fraction of 0.25 gives the determinate bar and "25%". The later checks run only after the
    // status has caught up.
    fixture.attempt.report(InstallProgress("다운로드 중…", 0.25, false));
    QTRY_COMPARE(status->text(), QString("다운로드 중…"));
    QVERIFY(window.shown(window.bar("bar")) && !window.shown(window.bar("busy")));
    QCOMPARE(window.percentage()->text(), QString("25%"));
    QVERIFY(window.button("취소")->isEnabled());

    // An absent fraction gives the busy indicator and no percentage, and a true third argument
    // disables 취소.
    fixture.attempt.report(InstallProgress("설치 파일 교체 중…", std::nullopt, true));
    QTRY_COMPARE(status->text(), QString("설치 파일 교체 중…"));
    QVERIFY(!window.button("취소")->isEnabled());
    QVERIFY(window.shown(window.bar("busy")) && !window.shown(window.percentage()));

    // "취소" cancels: the status says so and the attempt ends as a cancellation.
    fixture.attempt.report(InstallProgress("서명 확인 중…", 0.5, false));
    // Waits until the 0.5 report re-enables 취소 before clicking it.
    QTRY_VERIFY(window.button("취소")->isEnabled());
    QTest::mouseClick(window.button("취소"), Qt::LeftButton);
    // The status changes at once on the click, and the window stays open.
    QCOMPARE(status->text(), QString("취소 중…"));
    QVERIFY(window.view.isVisible());
    fixture.attempt.checkpoint();
    QVERIFY(window.waitForEnd());

    // A cancellation ends in the error layout, which replaces the status label. 다시 시도 is the
    // default button, so Return presses it, as returnPressesRetryOnlyWhenShown checks.
    QVERIFY(window.shown(window.errorText()) && !window.shown(status));
    QCOMPARE(window.errorText()->toPlainText(), QString("설치를 취소했습니다."));
    QPushButton* retry = window.button("다시 시도");
    QVERIFY(window.shown(retry) && retry->isDefault());
    QVERIFY(window.shown(window.button("로그 열기")) && window.shown(window.button("닫기")));

    // A retry shows the progress layout again, with the indeterminate indicator and the old status.
    QTest::mouseClick(retry, Qt::LeftButton);
    // A retry starts at once. Until a report arrives, the status keeps the last text it showed.
    QVERIFY(window.model.working());
    QVERIFY(!window.shown(window.errorText()) && window.shown(window.bar("busy")));
    QCOMPARE(status->text(), QString("취소 중…"));

    // After the 1.0 report and success, the status and "100%" remain, and 취소 stays disabled.
    fixture.attempt.report(InstallProgress("설치 완료", 1.0, true));
    fixture.attempt.succeed();
    QVERIFY(window.waitForEnd());
    QCOMPARE(status->text(), QString("설치 완료"));
    QCOMPARE(window.percentage()->text(), QString("100%"));
    QVERIFY(!window.button("취소")->isEnabled());
}

// Runs the same layout checks once with the icon file and once with it removed from the resources.
void InstallerViewTest::brandingRowIsOneCentredBlock() {
    for (const bool withIcon : {true, false}) {
        testsupport::ModelFixture fixture;
        if (!withIcon) {
            fs::remove(fixture.resources() / "icon.png");
        }
        Window window(fixture);
        window.show();
        const char* name = withIcon ? "with icon" : "without icon";
        const QRect icon = window.label("icon")->geometry();
        const QRect title = window.label("title")->geometry();
        const QRect tagline = window.label("tagline")->geometry();

        // Each label is as tall as its text, 5 apart, the title column 16 right of the icon.
        QVERIFY2(title.height() == window.label("title")->heightForWidth(title.width()), name);
        QVERIFY2(tagline.height() == window.label("tagline")->heightForWidth(tagline.width()), name);
        QVERIFY2(tagline.top() - title.bottom() - 1 == 5, name);
        // 24 margin, 56 icon and 16 spacing give 96; without the icon the title starts at the
        // margin, 24.
        QVERIFY2(title.left() == (withIcon ? 24 + 56 + 16 : 24) && title.top() >= 24, name);
        if (withIcon) {
            QVERIFY2(icon.topLeft() == QPoint(24, 24) && icon.size() == QSize(56, 56), name);
            // The block of both lines is centred on the icon.
            const int above = title.top() - icon.top();
            const int below = icon.bottom() - tagline.bottom();
            QVERIFY2(std::abs(above - below) <= 1, qPrintable(QString("%1: %2 above, %3 below").arg(name).arg(above).arg(below)));
        }
    }
}

// Out-of-range fractions are clamped to 0 and 1, and NaN reads as 0. The percentage truncates
// rather than rounds: 0.999 gives 99% and 0.4267 gives 42%. The bar keeps the unclamped in-range
// fraction.
void InstallerViewTest::percentageAndBar_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("percentage");
    QTest::addColumn<double>("bar");
    QTest::newRow("-0.2") << -0.2 << QString("0%") << 0.0;
    QTest::newRow("1.5") << 1.5 << QString("100%") << 1.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QString("0%") << 0.0;
    QTest::newRow("0.999") << 0.999 << QString("99%") << 0.999;
    QTest::newRow("1.0") << 1.0 << QString("100%") << 1.0;
    QTest::newRow("0.4267") << 0.4267 << QString("42%") << 0.4267;
    QTest::newRow("0") << 0.0 << QString("0%") << 0.0;
}

void InstallerViewTest::percentageAndBar() {
    QFETCH(double, fraction);
    QFETCH(QString, percentage);
    QFETCH(double, bar);
    testsupport::ModelFixture fixture;
    Window window(fixture);
    window.show();
    fixture.attempt.report(InstallProgress("다운로드 중…", fraction, false));
    QTRY_VERIFY(window.shown(window.bar("bar")));

    QCOMPARE(window.percentage()->text(), percentage);
    // The free percentageText must agree with the label for every row.
    QCOMPARE(app::percentageText(fraction), percentage);
    QProgressBar* shown = window.bar("bar");
    // Normalises the bar's value to 0 to 1, whatever its range. With the 1e-3 tolerance, a
    // 100-step range fails the 0.4267 row, since 42/100 is 0.0067 off.
    const double position = double(shown->value() - shown->minimum()) / (shown->maximum() - shown->minimum());
    QVERIFY2(std::abs(position - bar) < 1e-3, qPrintable(QString::number(position)));
}

void InstallerViewTest::percentageDigitsHaveEqualWidths_data() {
    // Pairs that share their first digit and differ in a narrow and a wide second digit: drawn
    // right-aligned, the first digit keeps its place only when every digit is equally wide.
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::newRow("11% and 18%") << 0.11 << 0.18;
    QTest::newRow("41% and 40%") << 0.41 << 0.40;
    QTest::newRow("71% and 77%") << 0.71 << 0.77;
}

// Draws two percentages that share a first digit and compares where the ink starts.
void InstallerViewTest::percentageDigitsHaveEqualWidths() {
    QFETCH(double, first);
    QFETCH(double, second);
    // A font whose own digits differ in width (installed with the CJK fonts), large enough that
    // the difference spans whole pixels.
    const ApplicationFont font(QFont("Noto Serif CJK KR", 30));
    testsupport::ModelFixture fixture;
    Window window(fixture);
    window.show();
    // The label's font follows the application font set above.
    const QFontMetricsF metrics(window.percentage()->font());
    // A precondition: unless the font's 8 is more than 1.5 pixels wider than its 1, the case
    // proves nothing, and the message names the font actually used.
    QVERIFY2(metrics.horizontalAdvance(QChar('8')) - metrics.horizontalAdvance(QChar('1')) > 1.5,
             qPrintable("the test needs a font with proportional digits, not " + window.percentage()->font().family()));

    std::vector<int> lefts;
    for (const double fraction : {first, second}) {
        fixture.attempt.report(InstallProgress("다운로드 중…", fraction, false));
        QTRY_COMPARE(window.percentage()->text(), app::percentageText(fraction));
        // Lets the label's new text finish its update before it is grabbed.
        settle();
        lefts.push_back(leftmostInk(window.percentage()));
    }
    // lefts[0] >= 0 ensures something was drawn. Equal starts mean the leading digit did not move.
    QVERIFY2(lefts[0] >= 0 && lefts[0] == lefts[1],
             qPrintable(QString("the first digit starts at %1 and at %2").arg(lefts[0]).arg(lefts[1])));
}

// A 1024 by 512 image must end as a 56 by 28 pixmap, keeping its 2:1 shape.
void InstallerViewTest::iconIsScaledOnce() {
    testsupport::ModelFixture fixture;
    QImage large(1024, 512, QImage::Format_ARGB32);
    large.fill(QColor(200, 60, 40));
    QVERIFY(large.save(QString::fromStdString((fixture.resources() / "icon.png").string()), "PNG"));
    Window window(fixture);
    window.show();
    QLabel* icon = window.label("icon");
    // The cache key identifies this pixmap. If the key is unchanged at the end, the label still
    // holds the same pixmap and was never given a new scaled one.
    const qint64 scaled = icon->pixmap().cacheKey();
    QCOMPARE(icon->pixmap().deviceIndependentSize(), QSizeF(56, 28));

    // Reports of every kind, and a cancel request: none of them makes the pixmap again.
    fixture.attempt.reports({InstallProgress("다운로드 중…", 0.1, false), InstallProgress("다운로드 중…", 0.2, false),
                             InstallProgress("서명 확인 중…", std::nullopt, true),
                             InstallProgress("앱 파일 배치 중…", 0.5, false)});
    // Waits for the last report before cancelling.
    QTRY_COMPARE(window.label("status")->text(), QString("앱 파일 배치 중…"));
    QTest::mouseClick(window.button("취소"), Qt::LeftButton);
    fixture.attempt.checkpoint();
    QVERIFY(window.waitForEnd());
    QVERIFY(window.shown(icon));
    QCOMPARE(icon->pixmap().cacheKey(), scaled);
    QCOMPARE(icon->pixmap().deviceIndependentSize(), QSizeF(56, 28));
}

void InstallerViewTest::progressRepaintsOnlyTheBarAndThePercentage() {
    testsupport::ModelFixture fixture;
    Window window(fixture);
    window.show();
    // Activation repaints every widget: it has to be over before the counting starts.
    QVERIFY(QTest::qWaitForWindowActive(&window.view));
    // Establishes a 30% baseline and settles, so its paints are over before counting starts.
    fixture.attempt.report(InstallProgress("앱 파일 배치 중…", 0.3, false));
    QTRY_COMPARE(window.percentage()->text(), QString("30%"));
    settle();

    // The engine's report per archive entry: the same text, the fraction a little further.
    std::vector<InstallProgress> moving;
    // Fractions run from 151/500 = 0.302 to 450/500 = 0.9, so the text moves from 30% to 90%.
    for (int i = 1; i <= 300; ++i) {
        moving.emplace_back("앱 파일 배치 중…", (150 + i) / 500.0, false);
    }
    // Created after the baseline, so only paints from these reports are counted.
    std::unique_ptr<EventCounter> counter = std::make_unique<EventCounter>(&window.view);
    fixture.attempt.reports(moving);
    QTRY_COMPARE(window.percentage()->text(), QString("90%"));
    settle();
    QVERIFY(counter->paints[window.bar("bar")] > 0 && counter->paints[window.percentage()] > 0);
    // The window kept its height through all the reports.
    QCOMPARE(window.view.height(), window.view.sizeHint().height());
    for (QWidget* untouched : std::initializer_list<QWidget*>{window.label("icon"), window.label("title"),
                                                             window.label("tagline"), window.label("status"),
                                                             window.button("취소")}) {
        // These widgets' contents did not change, so a single paint of any of them fails the case.
        QVERIFY2(counter->paints[untouched] == 0,
                 qPrintable(untouched->objectName() + untouched->property("text").toString() + " was repainted"));
    }
    // No size hint changed, so no layout was requested.
    QVERIFY2(counter->layoutRequests.empty(),
             qPrintable(QString("%1 layout requests").arg(counter->layoutRequests.size())));

    // Reports that change nothing shown repaint nothing at all.
    counter = std::make_unique<EventCounter>(&window.view);
    // Fifty copies of the 0.9 report, then 0.9001, which still reads 90% and must leave the drawn
    // bar unchanged.
    fixture.attempt.reports(std::vector<InstallProgress>(50, moving.back()));
    fixture.attempt.report(InstallProgress("앱 파일 배치 중…", 0.9001, false));
    // Waiting on the model's fraction proves the last report arrived before the counts are
    // checked.
    QTRY_COMPARE(window.model.fraction(), std::optional<double>(0.9001));
    settle();
    // Checked without indexing, so any entry means a paint.
    QVERIFY2(counter->paints.empty(), qPrintable(QString("%1 widgets repainted").arg(counter->paints.size())));
    QVERIFY(counter->layoutRequests.empty());
}

// The width stays fixed across every layout, while the height follows the error text.
void InstallerViewTest::keepsItsWidthAndGrowsWithALongError() {
    testsupport::ModelFixture fixture;
    Window window(fixture);
    window.show();
    fixture.attempt.report(InstallProgress("다운로드 중…", 0.5, false));
    QTRY_VERIFY(window.shown(window.bar("bar")));
    QCOMPARE(window.view.width(), app::InstallerView::fixedWidth);
    const int progressHeight = window.view.height();

    // A short error ends the attempt, and its height is the baseline for the long ones.
    fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure("짧은 오류")));
    QVERIFY(window.waitForEnd());
    QCOMPARE(window.view.width(), app::InstallerView::fixedWidth);
    const int shortHeight = window.view.height();

    std::string spaced = "다운로드한 파일을 확인하지 못했습니다:";
    for (int i = 0; i < 40; ++i) {
        spaced += " 서버가 보낸 응답이 예상과 다릅니다";
    }
    // A word far wider than the window: it must break inside itself rather than run off the edge.
    const std::string unbreakable = "지원하지 않는 실행 옵션: --" + std::string(600, 'x') + "-end";
    // Each pass retries, then fails with one of the two long texts.
    for (const std::string& longText : {spaced, unbreakable}) {
        const char* name = longText == spaced ? "spaced" : "unbreakable";
        QTest::mouseClick(window.button("다시 시도"), Qt::LeftButton);
        fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure(longText)));
        QVERIFY(window.waitForEnd());
        QTextEdit* error = window.errorText();
        QVERIFY2(error->toPlainText() == QString::fromStdString(longText), name);
        QVERIFY2(window.view.width() == app::InstallerView::fixedWidth, name);
        // Equal minimum and maximum widths mean the window cannot be resized horizontally.
        QVERIFY2(window.view.minimumWidth() == app::InstallerView::fixedWidth, name);
        QVERIFY2(window.view.maximumWidth() == app::InstallerView::fixedWidth, name);
        QVERIFY2(window.view.height() > shortHeight + 100,
                 qPrintable(QString("%1: %2 vs %3").arg(name).arg(window.view.height()).arg(shortHeight)));
        // Never cut: every line fits the text's width, and the text has all the height its lines
        // need, inside the window.
        QVERIFY2(error->width() <= app::InstallerView::fixedWidth - 48, name);
        QVERIFY2(error->minimumSizeHint().width() <= error->width(), name);
        // No laid-out line is wider than the visible area, so nothing needs horizontal scrolling.
        QVERIFY2(error->document()->idealWidth() <= error->viewport()->width(), name);
        // The widget is at least as tall as its wrapped text needs, so no line is hidden.
        QVERIFY2(error->height() >= error->heightForWidth(error->width()), name);
        QVERIFY2(error->geometry().bottom() < window.view.height(), name);
    }

    // Back to the progress layout, the window shrinks again.
    QTest::mouseClick(window.button("다시 시도"), Qt::LeftButton);
    fixture.attempt.report(InstallProgress("다운로드 중…", 0.5, false));
    QTRY_VERIFY(window.shown(window.bar("bar")));
    // Back in the progress layout, the window returns to the height it had before any error.
    QCOMPARE(window.view.height(), progressHeight);
}

// Checks Return once with a configuration and once without, when loading fails and no retry button
// exists.
void InstallerViewTest::returnPressesRetryOnlyWhenShown() {
    for (const bool configured : {true, false}) {
        testsupport::ModelFixture fixture;
        if (!configured) {
            fs::remove(fixture.resources() / "config.json");
        }
        Window window(fixture);
        window.show();
        // Key clicks need the active window to receive them.
        QVERIFY(QTest::qWaitForWindowActive(&window.view));
        if (configured) {
            // In the progress layout Return does nothing.
            QTest::keyClick(&window.view, Qt::Key_Return);
            fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure("실패")));
            QVERIFY(window.waitForEnd());
            // One run only: the earlier Return in the progress layout started nothing.
            QCOMPARE(fixture.attempt.runs(), 1);
        }
        QVERIFY(window.model.error());
        // Return presses the default 다시 시도 when it is shown. In the load-failure layout it starts
        // nothing, so the runs stay at 0.
        QTest::keyClick(&window.view, Qt::Key_Return);
        QCOMPARE(window.model.working(), configured);
        // The run count updates asynchronously, hence QTRY.
        QTRY_COMPARE(fixture.attempt.runs(), configured ? 2 : 0);
    }
}

void InstallerViewTest::openLogOpensTheLogFileOrNothing() {
    for (const bool logOpened : {true, false}) {
        testsupport::ModelFixture fixture;
        if (!logOpened) {
            // A plain file placed at home/Library; in this case the click must open nothing.
            testsupport::writeFile(fixture.home() / "Library", "a file");
        } else {
            // Removing the configuration gives the load-failure layout, where 로그 열기 is shown right
            // away.
            fs::remove(fixture.resources() / "config.json");
        }
        Window window(fixture);
        // Declared after the window, so it is destroyed first and releases the "file" handler
        // before the window goes.
        OpenedUrls opened;
        window.show();
        QVERIFY(window.shown(window.button("로그 열기")) && window.button("로그 열기")->isEnabled());
        QTest::mouseClick(window.button("로그 열기"), Qt::LeftButton);
        // log() is used only in the opened case.
        const QList<QUrl> expected =
            logOpened ? QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(window.model.log()->url().string()))}
                      : QList<QUrl>{};
        QCOMPARE(opened.urls, expected);
        // Opening the log does not close the window.
        QVERIFY(window.view.isVisible());
    }
}

// The delegate receives the model only when the window is shown.
void InstallerViewTest::showingAgainStartsNoSecondAttempt() {
    testsupport::ModelFixture fixture;
    Window window(fixture);
    QVERIFY(window.delegate.model() == nullptr);
    window.show();
    QVERIFY(window.delegate.model() == &window.model);
    fixture.attempt.fail(std::make_exception_ptr(engine::InstallerFailure("실패")));
    QVERIFY(window.waitForEnd());
    window.view.hide();
    // Clearing the delegate's model and showing again must set the model again but not start a
    // second attempt.
    window.delegate.setModel(nullptr);
    window.show();
    QVERIFY(window.delegate.model() == &window.model);
    // Gives a queued start time to happen before the checks.
    QTest::qWait(20);
    QVERIFY(!window.model.working());
    QCOMPARE(fixture.attempt.runs(), 1);
}

// Expands to the program's entry point for this test class; the moc include after it supplies the
// meta-object code for the Q_OBJECT classes in this file.
ZEPHRANE_OFFSCREEN_TEST_MAIN(InstallerViewTest)
#include "installer_view_test.moc"
