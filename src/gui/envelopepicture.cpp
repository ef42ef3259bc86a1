/*
 * Draws an envelope at the right of the widget with three motion strokes to its left, sizing every
 * shape from the widget's height and width so the picture scales with its geometry.
 */
#include "gui/envelopepicture.h"

#include <QPainter>
#include <QPainterPath>

EnvelopePicture::EnvelopePicture(QWidget *parent)
    : QWidget(parent)
{
    // Pixels left unpainted show the parent's background.
    setAttribute(Qt::WA_TranslucentBackground);
}

void EnvelopePicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal h = area.height();
    // Width is capped by both the area and the height: an area 180 wide and 80 high gives
    // min(111.6, 128) = 111.6.
    const qreal w = qMin(area.width() * 0.62, h * 1.6);
    const QRectF envelope(area.right() - w, area.top() + h * 0.15, w, h * 0.7);

    // Motion strokes to the left of the envelope.
    painter.setPen(QPen(QColor(0, 0, 255), qMax(1.5, h / 30), Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const qreal y = envelope.top() + envelope.height() * (0.3 + 0.2 * i);
        // Strokes shrink from 90 % to 65 % to 40 % of the gap left of the envelope, each ending 6
        // pixels short of it.
        const qreal length = (envelope.left() - area.left()) * (0.9 - 0.25 * i);
        painter.drawLine(QPointF(envelope.left() - 6 - length, y), QPointF(envelope.left() - 6, y));
    }

    painter.setPen(QPen(QColor(0, 0, 128), qMax(1.0, h / 45)));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawRect(envelope);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft());
    flap.lineTo(envelope.center().x(), envelope.top() + envelope.height() * 0.55);
    flap.lineTo(envelope.topRight());
    painter.setBrush(QColor(224, 224, 224));
    painter.drawPath(flap);

    const QRectF stamp(envelope.right() - envelope.width() * 0.2, envelope.top() + envelope.height() * 0.62,
        envelope.width() * 0.14, envelope.height() * 0.26);
    painter.setBrush(QColor(0, 0, 255));
    painter.drawRect(stamp);
}
