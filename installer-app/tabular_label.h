// A one-line label whose digits all take the same width, so that a number which changes often (a
// percentage) keeps its place instead of shifting with the shapes of its digits.
//
// Each ASCII digit is drawn centred in a cell as wide as the font's widest digit; every other
// character keeps its own advance. That works with any font, whether or not its digits are
// tabular. The text is right-aligned and vertically centred. The label's size depends only on its
// font and on the widest text it was told about, never on the text it shows: changing the text
// repaints the label and asks no layout to run again. Main thread only, like every widget.
#pragma once

#include <QString>
#include <QWidget>

namespace app {

class TabularLabel : public QWidget {
    Q_OBJECT

public:
    explicit TabularLabel(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // Repaints only when the text differs from the one shown.
    void setText(const QString& text);
    // The label is as wide as this text, drawn with equal digits in its current font.
    void setWidestText(const QString& text);

    // The width of `text` when drawn by this label in its current font.
    qreal textWidth(const QString& text) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    QString widest_;
};

}  // namespace app
