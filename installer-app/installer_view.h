// The installer's one window: the product's icon, title and tagline, and below them either the
// running attempt (progress, status, percentage, "취소") or the last error ("로그 열기", "닫기" and,
// with a configuration, "다시 시도" as the default button that Return presses).
//
// The window always is 420 px wide; its height follows the content, so a long error grows it.
// It has no maximise button. It reads everything from the model on each change and touches only
// the widgets whose value changed: a report that moves the progress repaints the bar and the
// percentage and lays nothing out again, and the icon is scaled once, not on every change. Its
// close button asks the delegate, and when it is first shown it hands the model to the delegate
// and starts the first attempt. "로그 열기" opens the log file with QDesktopServices. Main thread
// only; the model and the delegate must outlive the window.
#pragma once

#include <QString>
#include <QWidget>

#include "installer-app/install_model.h"
#include "installer-app/tabular_label.h"
#include "installer-app/window_delegate.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTextEdit;
class QVBoxLayout;

namespace app {

// The percentage shown for a progress fraction: the clamped fraction times 100, truncated toward
// zero, followed by "%"; a negative or NaN fraction shows "0%".
QString percentageText(double fraction);
// The fraction the bar shows: clamped to 0…1, NaN as 0.
double barFraction(double fraction);

class InstallerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 420;

    InstallerView(InstallModel& model, WindowDelegate& delegate, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildBranding(QVBoxLayout* column);
    void buildError(QVBoxLayout* column);
    void buildProgress(QVBoxLayout* column);
    void refresh();
    // Each brings its part of the window up to the model and answers whether the window's height
    // may have changed.
    bool refreshBranding();
    bool refreshIcon();
    bool refreshError();
    bool refreshProgress();
    void fitHeight();
    void openLog();

    InstallModel& model_;
    WindowDelegate& delegate_;

    QLabel* icon_ = nullptr;
    // The image and the device pixel ratio that the icon's pixmap was scaled from.
    qint64 iconImage_ = -1;
    qreal iconRatio_ = 0;
    QLabel* title_ = nullptr;
    QLabel* tagline_ = nullptr;

    QWidget* errorPanel_ = nullptr;
    QTextEdit* errorText_ = nullptr;
    QPushButton* openLog_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* retry_ = nullptr;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;

    QWidget* progressPanel_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* status_ = nullptr;
    TabularLabel* percentage_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace app
