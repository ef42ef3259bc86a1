/*
 * Draws the style's warning icon with the wrapped text beside it, and tells the layout how tall
 * that text gets at a given width. layOut is the one place the text is broken into lines;
 * heightForWidth, lineCount and paintEvent each build a fresh QTextLayout and run it at the width
 * they need, so no stale layout is kept. setText shows or hides the widget and asks for new
 * geometry.
 */
#include "gui/warningline.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace {

constexpr int kGap = 6;

} // namespace

WarningLine::WarningLine(QWidget *parent)
    : QWidget(parent)
{
    // An Ignored horizontal policy lets the surrounding controls set the width; height-for-width
    // makes the layout ask heightForWidth for the height that width needs.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    hide();
}

void WarningLine::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setVisible(!text.isEmpty());
    // The height depends on the text, so the layout must ask again.
    updateGeometry();
    update();
}

// A text layout breaks lines only at the line separator.
QString WarningLine::shownText() const
{
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

int WarningLine::iconSize() const
{
    return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
}

int WarningLine::textLeft() const
{
    return iconSize() + kGap;
}

int WarningLine::layOut(QTextLayout &layout, int width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    // Clamped to one pixel so that a widget narrower than the icon and gap still yields lines
    // instead of an invalid width.
    const qreal lineWidth = qMax(1, width);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up so the last line is not clipped: three lines of 15.6 give 46.8, reported as 47.
    return int(std::ceil(height));
}

int WarningLine::heightForWidth(int width) const
{
    QTextLayout layout(shownText());
    // Never shorter than the icon: one short line beside a 16-pixel icon still asks for 16.
    return qMax(iconSize(), layOut(layout, width - textLeft()));
}

int WarningLine::lineCount() const
{
    QTextLayout layout(shownText());
    layOut(layout, width() - textLeft());
    return layout.lineCount();
}

// Asks for no width of its own: the window's other controls set it, the text follows.
QSize WarningLine::sizeHint() const
{
    return { 0, qMax(iconSize(), fontMetrics().height()) };
}

QSize WarningLine::minimumSizeHint() const
{
    return sizeHint();
}

void WarningLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int icon = iconSize();
    style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).paint(&painter, QRect(0, 0, icon, icon));
    QTextLayout layout(shownText());
    layOut(layout, width() - textLeft());
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(textLeft(), 0));
}

void WarningLine::changeEvent(QEvent *event)
{
    // A new font or style changes line heights and the icon size, so the height must be asked for
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
