#include "installer-app/tabular_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

bool isDigit(QChar character) {
    return character >= u'0' && character <= u'9';
}

// Lays `text` out from x = 0: `place(part, x)` receives each digit and each run of other
// characters with the position it is drawn at. Answers the total width.
template <typename Place>
qreal layOut(const QString& text, const QFontMetricsF& metrics, Place place) {
    qreal cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        cell = std::max(cell, metrics.horizontalAdvance(QChar(digit)));
    }
    qreal x = 0;
    for (qsizetype start = 0; start < text.size();) {
        if (isDigit(text[start])) {
            const QString digit(text[start]);
            place(digit, x + (cell - metrics.horizontalAdvance(digit)) / 2);
            x += cell;
            ++start;
            continue;
        }
        qsizetype end = start;
        while (end < text.size() && !isDigit(text[end])) {
            ++end;
        }
        // Drawn as one run, so that characters which join or combine keep their shapes.
        const QString run = text.mid(start, end - start);
        place(run, x);
        x += metrics.horizontalAdvance(run);
        start = end;
    }
    return x;
}

}  // namespace

TabularLabel::TabularLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabularLabel::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    // What a label would tell assistive technology, which cannot read the painted digits.
    setAccessibleName(text_);
    update();
}

void TabularLabel::setWidestText(const QString& text) {
    widest_ = text;
    updateGeometry();
}

qreal TabularLabel::textWidth(const QString& text) const {
    return layOut(text, QFontMetricsF(font()), [](const QString&, qreal) {});
}

QSize TabularLabel::sizeHint() const {
    const qreal height = QFontMetricsF(font()).height();
    return {static_cast<int>(std::ceil(textWidth(widest_))), static_cast<int>(std::ceil(height))};
}

QSize TabularLabel::minimumSizeHint() const {
    return sizeHint();
}

void TabularLabel::paintEvent(QPaintEvent*) {
    // The painter starts with this widget's font and its text colour for the current state.
    QPainter painter(this);
    const QFontMetricsF metrics(font());
    const qreal free = width() - textWidth(text_);
    const qreal left = layoutDirection() == Qt::RightToLeft ? 0 : free;
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    layOut(text_, metrics, [&](const QString& part, qreal x) { painter.drawText(QPointF(left + x, baseline), part); });
}

void TabularLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace app
