#include "installer-app/installer_view.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace app {

namespace {

constexpr int margin = 24;
constexpr int spacing = 20;
constexpr int iconSide = 56;
// The bar's resolution: fine enough that every shown percentage has its own position.
constexpr int barSteps = 10000;

// The window's text styles, relative to the application's font.
QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

void setSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// Each answers whether it changed anything, which may change the window's height.
bool setText(QLabel* label, const QString& text) {
    if (label->text() == text) {
        return false;
    }
    label->setText(text);
    return true;
}

bool setShown(QWidget* widget, bool shown) {
    if (widget->isHidden() != shown) {
        return false;
    }
    widget->setVisible(shown);
    return true;
}

// One of the two alternatives below the branding, laid out like the window's own column.
QVBoxLayout* addPanel(QWidget* panel, QVBoxLayout* column) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    column->addWidget(panel);
    return layout;
}

// The error text: read-only and selectable like a label, but a word wider than the column (a long
// argument, an archive entry's name, a tool's output) breaks inside itself instead of being cut
// off at the window's edge, which a label's word wrap cannot do. As tall as its lines at its width.
class WrappingText : public QTextEdit {
public:
    explicit WrappingText(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTabChangesFocus(true);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        QPalette colours = palette();
        colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
        setPalette(colours);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Layouts keep a widget's heights for widths until told that its geometry changed.
        connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const std::unique_ptr<QTextDocument> lines(document()->clone());
        lines->setTextWidth(width - 2 * frameWidth());
        return static_cast<int>(std::ceil(lines->size().height())) + 2 * frameWidth();
    }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }
};

}  // namespace

double barFraction(double fraction) {
    return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}

QString percentageText(double fraction) {
    // Written so that NaN fails the test and shows 0, like a negative fraction.
    const double percent = fraction >= 0 ? 100 * std::min(fraction, 1.0) : 0;
    return QString::number(static_cast<long long>(percent)) + QLatin1Char('%');
}

InstallerView::InstallerView(InstallModel& model, WindowDelegate& delegate, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      model_(model),
      delegate_(delegate) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    buildBranding(column);
    buildError(column);
    buildProgress(column);

    // Spelled out: not every platform theme binds the standard quit key.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, &delegate_, &WindowDelegate::terminate);

    connect(&model_, &InstallModel::changed, this, &InstallerView::refresh);
    refresh();
}

void InstallerView::buildBranding(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    icon_ = new QLabel(this);
    icon_->setObjectName("icon");
    icon_->setFixedSize(iconSide, iconSide);
    icon_->setAlignment(Qt::AlignCenter);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    title_ = new QLabel(this);
    title_->setObjectName("title");
    title_->setFont(scaledFont(font(), 1.3, QFont::DemiBold));
    title_->setWordWrap(true);
    tagline_ = new QLabel(this);
    tagline_->setObjectName("tagline");
    tagline_->setFont(scaledFont(font(), 0.85));
    tagline_->setWordWrap(true);
    setSecondary(tagline_);
    titles->addWidget(title_);
    titles->addWidget(tagline_);
    row->addLayout(titles, 1);
    // Centred as one block beside the icon: stretched to the icon's height, the two labels would
    // share the extra height and drift apart.
    row->setAlignment(titles, Qt::AlignVCenter);
    column->addLayout(row);
}

void InstallerView::buildError(QVBoxLayout* column) {
    errorPanel_ = new QWidget(this);
    QVBoxLayout* panel = addPanel(errorPanel_, column);

    errorText_ = new WrappingText(errorPanel_);
    errorText_->setObjectName("error");
    errorText_->setFont(scaledFont(font(), 0.95));
    panel->addWidget(errorText_);

    auto* actions = new QHBoxLayout;
    openLog_ = new QPushButton(QStringLiteral("로그 열기"), errorPanel_);
    close_ = new QPushButton(QStringLiteral("닫기"), errorPanel_);
    retry_ = new QPushButton(QStringLiteral("다시 시도"), errorPanel_);
    retry_->setDefault(true);
    actions->addWidget(openLog_);
    actions->addStretch(1);
    actions->addWidget(close_);
    actions->addWidget(retry_);
    panel->addLayout(actions);

    connect(openLog_, &QPushButton::clicked, this, &InstallerView::openLog);
    connect(close_, &QPushButton::clicked, &delegate_, &WindowDelegate::terminate);
    connect(retry_, &QPushButton::clicked, &model_, &InstallModel::start);
    // Outside a dialog a default button does not take Return by itself.
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : {returnKey_, enterKey_}) {
        connect(key, &QShortcut::activated, retry_, &QPushButton::click);
    }
}

void InstallerView::buildProgress(QVBoxLayout* column) {
    progressPanel_ = new QWidget(this);
    QVBoxLayout* panel = addPanel(progressPanel_, column);

    bar_ = new QProgressBar(progressPanel_);
    bar_->setObjectName("bar");
    bar_->setRange(0, barSteps);
    bar_->setTextVisible(false);
    busy_ = new QProgressBar(progressPanel_);
    busy_->setObjectName("busy");
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(64, 12);
    panel->addWidget(bar_);
    panel->addWidget(busy_, 0, Qt::AlignLeft);

    auto* actions = new QHBoxLayout;
    status_ = new QLabel(progressPanel_);
    status_->setObjectName("status");
    status_->setFont(scaledFont(font(), 0.95));
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setSecondary(status_);
    percentage_ = new TabularLabel(progressPanel_);
    percentage_->setObjectName("percentage");
    percentage_->setFont(scaledFont(font(), 0.8));
    // Room for the widest text, so the row does not move as the digits change.
    percentage_->setWidestText(percentageText(1.0));
    cancel_ = new QPushButton(QStringLiteral("취소"), progressPanel_);
    actions->addWidget(status_, 1);
    actions->addWidget(percentage_);
    actions->addWidget(cancel_);
    panel->addLayout(actions);

    // The button is enabled only when a request is sure to cancel, so the answer is not needed.
    connect(cancel_, &QPushButton::clicked, &model_, [this] { model_.requestClose(); });
}

void InstallerView::refresh() {
    // Every part runs: each compares before it touches a widget, so the work follows the change.
    bool resized = refreshBranding();
    resized |= refreshError();
    resized |= refreshProgress();
    if (resized) {
        fitHeight();
    }
}

bool InstallerView::refreshBranding() {
    const std::optional<engine::ProductConfiguration>& config = model_.config();
    bool resized = setText(title_, config ? QString::fromStdString(config->title) : QStringLiteral("Pendrel 설치"));
    resized |= setText(tagline_, config ? QString::fromStdString(config->tagline) : QString());
    resized |= refreshIcon();
    return resized;
}

bool InstallerView::refreshIcon() {
    // Scaling a large icon down costs about a millisecond, and the engine reports once per archive
    // entry: the pixmap is made again only for another image or another screen density.
    const std::optional<QImage>& image = model_.image();
    const qint64 shown = image ? image->cacheKey() : 0;
    const qreal ratio = devicePixelRatioF();
    if (shown == iconImage_ && ratio == iconRatio_) {
        return false;
    }
    iconImage_ = shown;
    iconRatio_ = ratio;
    if (image) {
        QPixmap pixmap = QPixmap::fromImage(
            image->scaled(QSize(iconSide, iconSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        icon_->setPixmap(pixmap);
    } else {
        icon_->clear();
    }
    setShown(icon_, image.has_value());
    return true;
}

bool InstallerView::refreshError() {
    const std::optional<std::string>& error = model_.error();
    bool resized = setShown(errorPanel_, error.has_value());
    resized |= setShown(progressPanel_, !error.has_value());
    if (error) {
        const QString text = QString::fromStdString(*error);
        if (errorText_->toPlainText() != text) {
            errorText_->setPlainText(text);
            resized = true;
        }
    }
    const bool retry = error && model_.config();
    resized |= setShown(retry_, retry);
    returnKey_->setEnabled(retry);
    enterKey_->setEnabled(retry);
    return resized;
}

bool InstallerView::refreshProgress() {
    const std::optional<double> fraction = model_.fraction();
    bool resized = setShown(bar_, fraction.has_value());
    resized |= setShown(busy_, !fraction.has_value());
    resized |= setShown(percentage_, fraction.has_value());
    if (fraction) {
        // Both compare with what they show: the bar repaints when it moves by a pixel, the
        // percentage when its text changes, and neither changes its size.
        bar_->setValue(static_cast<int>(std::lround(barFraction(*fraction) * barSteps)));
        percentage_->setText(percentageText(*fraction));
    }
    // A label compares too; the status line's height does not depend on its text.
    status_->setText(QString::fromStdString(model_.status()));
    cancel_->setEnabled(model_.working() && !model_.critical());
    return resized;
}

void InstallerView::fitHeight() {
    // Always 420 wide; as tall as the content needs at that width, growing and shrinking with it.
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(fixedWidth)
                                                      : layout()->totalSizeHint().height();
    setFixedSize(fixedWidth, height);
}

void InstallerView::openLog() {
    if (const std::shared_ptr<engine::InstallLog>& log = model_.log()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(log->url().string())));
    }
}

void InstallerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    delegate_.setModel(&model_);
    model_.firstStart();
}

void InstallerView::closeEvent(QCloseEvent* event) {
    if (delegate_.windowShouldClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace app
