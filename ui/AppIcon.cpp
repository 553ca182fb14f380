#include "AppIcon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace ui {

QImage AppIconImage(int size)
{
    // Colours of the classic 16-colour palette only.
    const QColor navy(0, 0, 128), teal(0, 128, 128), yellow(255, 255, 0), olive(128, 128, 0);
    const QColor black(0, 0, 0), silver(192, 192, 192), gray(128, 128, 128);

    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Drawn on a 32-unit grid; larger sizes are the same drawing, scaled
    // and smoothed, not enlarged pixels.
    if (size != 32) {
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
    }

    // The shackle.
    p.setPen(QPen(gray, 3));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRect(9, 3, 14, 16), 0, 180 * 16);
    p.drawLine(9, 11, 9, 15);
    p.drawLine(23, 11, 23, 15);

    // The body.
    p.setPen(QPen(black, 1));
    p.setBrush(yellow);
    p.drawRect(5, 14, 22, 15);
    p.setPen(olive);
    p.drawLine(6, 28, 26, 28);

    // The keyhole.
    p.setPen(Qt::NoPen);
    p.setBrush(black);
    p.drawEllipse(QRect(14, 18, 4, 4));
    p.drawRect(15, 21, 2, 5);

    // The veil: a teal cloth drawn across the lower corner.
    QPainterPath veil;
    veil.moveTo(0, 20);
    veil.cubicTo(8, 17, 12, 24, 20, 22);
    veil.lineTo(31, 31);
    veil.lineTo(0, 31);
    veil.closeSubpath();
    p.setPen(QPen(navy, 1));
    p.setBrush(teal);
    p.drawPath(veil);
    p.setPen(silver);
    p.drawLine(3, 24, 12, 29);
    p.end();
    return img;
}

QPixmap AppIconPixmap()
{
    return QPixmap::fromImage(AppIconImage(32));
}

QIcon AppIcon()
{
    return QIcon(AppIconPixmap());
}

}  // namespace ui
