/*
 * Paints a picture in layers, back to front: sky gradient, two arcs with arrow heads, translucent
 * hills and two lines of text. Positions mostly follow the requested size, while pen width, arrow
 * heads and fonts are fixed in pixels.
 */
#include "side_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

QPixmap makeSidePicture(QSize size)
{
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(18, 74, 140));
    sky.setColorAt(1.0, QColor(96, 168, 224));
    // A new QPixmap has uninitialised content, so this fill must cover the whole area before
    // anything else is drawn.
    p.fillRect(pixmap.rect(), sky);

    // Two arcs with arrow heads: the usual sign of "bring up to date".
    const QPointF centre(size.width() / 2.0, size.height() * 0.32);
    const qreal radius = size.width() * 0.30;
    QPen pen(QColor(255, 255, 255, 230), 7, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arcs span 30
    // to 160 and 210 to 340 degrees, leaving two gaps of 50.
    p.drawArc(ring, 30 * 16, 130 * 16);
    p.drawArc(ring, 210 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    auto arrowHead = [&](QPointF tip, QPointF back, QPointF side) {
        QPainterPath head;
        head.moveTo(tip);
        head.lineTo(back + side);
        head.lineTo(back - side);
        head.closeSubpath();
        p.drawPath(head);
    };
    // The tip lies 15 pixels above the base, so this head points up; the other mirrors it and
    // points down.
    arrowHead(QPointF(centre.x() + radius + 1, centre.y() - 12),
              QPointF(centre.x() + radius - 1, centre.y() + 3), QPointF(8, 0));
    arrowHead(QPointF(centre.x() - radius - 1, centre.y() + 12),
              QPointF(centre.x() - radius + 1, centre.y() - 3), QPointF(8, 0));

    // A band of soft hills along the bottom.
    QPainterPath hills;
    hills.moveTo(0, size.height());
    hills.lineTo(0, size.height() * 0.80);
    hills.cubicTo(size.width() * 0.35, size.height() * 0.70, size.width() * 0.65, size.height() * 0.90,
                  size.width(), size.height() * 0.78);
    hills.lineTo(size.width(), size.height());
    hills.closeSubpath();
    // The pen is still off from the arrow heads, so the hills get no outline.
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawPath(hills);

    QFont font = p.font();
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    // Text is drawn with the pen, which has to be switched on again here.
    p.setPen(Qt::white);
    p.drawText(QRectF(0, size.height() * 0.55, size.width(), 28), Qt::AlignCenter, QStringLiteral("Lumora"));
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRectF(0, size.height() * 0.55 + 28, size.width(), 22), Qt::AlignCenter,
               QStringLiteral("软件升级"));
    return pixmap;
}
