#pragma once

#include <QWidget>

class QTextLayout;

// A warning of the window: the style's warning icon and the whole text beside it (one or more
// lines of its own, separated by "\n"), broken over
// as many lines as the width asks (anywhere in a word too long for a line, such as a path), so
// that a reason is read in full and never widens its window. Hidden while it has no text.
class WarningLine final : public QWidget {
    Q_OBJECT

public:
    explicit WarningLine(QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] QString text() const { return m_text; }
    // The lines the text takes at the line's present width.
    [[nodiscard]] int lineCount() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] int iconSize() const;
    [[nodiscard]] int textLeft() const;
    // Lays the text out in lines of this width; returns the height they take.
    int layOut(QTextLayout &layout, int width) const;

    QString m_text;
};
