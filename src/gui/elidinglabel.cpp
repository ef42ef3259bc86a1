/*
 * Paints a label's one-line text cut to the width it gets, ending it with an ellipsis.
 */
#include "gui/elidinglabel.h"

#include <QPainter>
#include <QStyle>

ElidingLabel::ElidingLabel(QWidget *parent)
    : ElidingLabel(QString(), parent)
{
}

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(false);
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Zero width, with the Ignored policy, lets layouts shrink it freely; the height still fits
    // the text.
    return { 0, QLabel::minimumSizeHint().height() };
}

QSize ElidingLabel::sizeHint() const
{
    return { 0, QLabel::sizeHint().height() };
}

void ElidingLabel::paintEvent(QPaintEvent *event)
{
    // QFrame draws only the frame; QLabel's own paint would draw the full text beneath the elided
    // one.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}
